#include "board/net/caller_handoff.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "board/net/big_endian.h"

namespace kelmo {
namespace {

constexpr uint8_t kVersion = 1;
constexpr char kFailed = 'F';
constexpr char kWait = 'W';
constexpr size_t kMaxField = 255;
constexpr size_t kMaxMessage = 1 + 5 * (1 + kMaxField) + 4;

// A message of text bytes with room for one descriptor beside it.
struct FdMessage {
    iovec io;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};

    FdMessage(void *text, size_t size) : io{text, size}
    {
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage &) = delete;
    FdMessage &operator=(const FdMessage &) = delete;
};

void put_field(std::string &out, const std::string &field)
{
    const size_t size = std::min(field.size(), kMaxField);
    out.push_back(static_cast<char>(size));
    out.append(field, 0, size);
}

// Reads the message's fields in order; any read past the end fails.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool field(std::string &out)
    {
        if (text_.empty()) return false;
        const size_t size = static_cast<uint8_t>(text_[0]);
        if (text_.size() < 1 + size) return false;
        out.assign(text_.substr(1, size));
        text_.remove_prefix(1 + size);
        return true;
    }
    bool number(uint16_t &out)
    {
        if (text_.size() < 2) return false;
        out = big_endian16(text_);
        text_.remove_prefix(2);
        return true;
    }
    bool at_end() const { return text_.empty(); }

private:
    std::string_view text_;
};

std::optional<CallerInfo> parse(std::string_view text)
{
    if (text.empty() || static_cast<uint8_t>(text[0]) != kVersion) return std::nullopt;
    Reader in(text.substr(1));
    CallerInfo c;
    if (!in.field(c.kind) || !in.field(c.peer) || !in.field(c.terminal_type) || !in.field(c.name) ||
        !in.number(c.columns) || !in.number(c.rows))
        return std::nullopt;
    if (!in.at_end() && !in.field(c.resume_token)) return std::nullopt;
    if (!in.at_end()) return std::nullopt;
    return c;
}

bool send_text(int channel, const std::string &text)
{
    return send(channel, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
}

// A failure report or a question: the kind byte, then an address.
bool address_message(std::string_view text, std::string &address)
{
    if (text.size() < 2 || text.size() > 1 + kMaxField) return false;
    address.assign(text.substr(1));
    return true;
}

}  // namespace

bool report_logon_failure(int channel, const std::string &address)
{
    return send_text(channel, kFailed + address.substr(0, kMaxField));
}

bool ask_logon_wait(int channel, const std::string &address)
{
    return send_text(channel, kWait + address.substr(0, kMaxField));
}

bool answer_logon_wait(int channel, std::optional<std::chrono::seconds> wait)
{
    const auto seconds = static_cast<uint16_t>(wait ? std::clamp<long long>(wait->count(), 0, 0xFFFE) : 0xFFFF);
    std::string text(1, kWait);
    put_big_endian16(text, seconds);
    return send_text(channel, text);
}

std::optional<std::chrono::seconds> take_logon_wait(int channel)
{
    char text[8];
    const ssize_t n = recv(channel, text, sizeof text, 0);
    if (n != 3 || text[0] != kWait) return std::nullopt;
    uint16_t seconds = 0;
    Reader(std::string_view(text + 1, 2)).number(seconds);
    return std::chrono::seconds(seconds);
}

bool hand_over_caller(int channel, int fd, const CallerInfo &caller)
{
    std::string text(1, static_cast<char>(kVersion));
    for (const std::string *field : {&caller.kind, &caller.peer, &caller.terminal_type, &caller.name})
        put_field(text, *field);
    put_big_endian16(text, caller.columns);
    put_big_endian16(text, caller.rows);
    if (!caller.resume_token.empty()) put_field(text, caller.resume_token);
    FdMessage message(text.data(), text.size());
    cmsghdr *c = CMSG_FIRSTHDR(&message.header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(channel, &message.header, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

Handoff take_over_caller(int channel, Fd &fd, CallerInfo &caller)
{
    char text[kMaxMessage + 1];
    FdMessage message(text, sizeof text);
    ssize_t n = recvmsg(channel, &message.header, MSG_CMSG_CLOEXEC);
    if (n <= 0) return Handoff::closed;
    Fd passed;
    for (cmsghdr *c = CMSG_FIRSTHDR(&message.header); c != nullptr;
         c = CMSG_NXTHDR(&message.header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS ||
            c->cmsg_len != CMSG_LEN(sizeof(int)))
            continue;
        int received = -1;
        std::memcpy(&received, CMSG_DATA(c), sizeof received);
        passed.reset(received);
    }
    const std::string_view got(text, static_cast<size_t>(n));
    const bool whole = (message.header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    if (!passed && whole && (got[0] == kFailed || got[0] == kWait)) {
        CallerInfo about;
        if (!address_message(got, about.peer)) return Handoff::malformed;
        caller = std::move(about);
        return got[0] == kFailed ? Handoff::logon_failed : Handoff::wait_asked;
    }
    auto info = parse(got);
    if (!passed || !info || !whole) return Handoff::malformed;
    fd = std::move(passed);
    caller = std::move(*info);
    return Handoff::taken;
}

}  // namespace kelmo
