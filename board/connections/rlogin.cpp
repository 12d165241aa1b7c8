// rlogin callers handed over by another board: the handshake names the
// caller and their terminal; the window-size messages the client may send
// are taken out of what they type.
#include <memory>
#include <optional>

#include "board/activity_log.h"
#include "board/connections/stack.h"
#include "board/link/charset_link.h"
#include "board/link/hangup_watch.h"
#include "board/net/rlogin_handshake.h"
#include "board/quoted.h"

namespace kelmo {
namespace {

constexpr std::chrono::seconds kHandshakeWait{10};

// rlogin over another link: the handshake read first, then the caller's
// bytes without the client's window-size messages.
class RloginLink : public LinkLayer {
public:
    explicit RloginLink(CallerLink &inner) : LinkLayer(inner) {}

    // Reads the handshake within kHandshakeWait, keeping what the caller
    // typed after it; the decoder says how it went.
    const RloginHandshake &handshake()
    {
        const auto deadline = std::chrono::steady_clock::now() + kHandshakeWait;
        while (hello_.status() == RloginHandshake::Status::more) {
            const auto left = std::chrono::ceil<std::chrono::microseconds>(
                deadline - std::chrono::steady_clock::now());
            std::string got;
            if (left.count() <= 0 || !inner_.receive(got, 4096, left)) {
                hello_.end();
                break;
            }
            const size_t taken = hello_.push(got);
            if (hello_.status() == RloginHandshake::Status::done)
                pending_ += input_.push(std::string_view(got).substr(taken));
        }
        return hello_;
    }

    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override
    {
        if (!pending_.empty()) {
            const size_t n = std::min(max, pending_.size());
            in.append(pending_, 0, n);
            pending_.erase(0, n);
            return true;
        }
        std::string got;
        const bool alive = inner_.receive(got, max, wait);
        in += input_.push(got);
        return alive;
    }

    // The window the client said last (columns, rows); 0 where not said.
    std::pair<uint16_t, uint16_t> window() const
    {
        const auto &w = input_.window();
        return w ? std::pair<uint16_t, uint16_t>{w->columns, w->rows} : std::pair<uint16_t, uint16_t>{0, 0};
    }

private:
    RloginHandshake hello_;
    RloginInput input_;
    std::string pending_;  // typed with the handshake, not yet taken
};

// An rlogin caller's line: the socket, rlogin's window messages taken out,
// the set on the way out.
class RloginLine : public ResumableLink::Line {
public:
    // owned: the socket when this line owns it (a line handed back, its
    // handshake read by the node it came to).
    RloginLine(int fd, Fd owned, const HangupWatch *watch)
        : owned_(std::move(owned)), fd_(fd), fd_link_(fd, fd, watch), rlogin_(fd_link_) {}
    RloginLink &rlogin() { return rlogin_; }
    void use(Charset set, std::string type, std::pair<uint16_t, uint16_t> told)
    {
        charset_.emplace(rlogin_, set);
        type_ = std::move(type);
        told_ = told;
    }

    CallerLink &link() override { return *charset_; }
    Waiter &waiter() override { return fd_link_.waiter(); }
    std::pair<uint16_t, uint16_t> window() const override
    {
        const auto window = rlogin_.window();
        return window.first != 0 ? window : told_;
    }
    std::string terminal_type() const override { return type_; }
    int fd() const override { return fd_; }

private:
    Fd owned_;
    int fd_;
    FdLink fd_link_;
    RloginLink rlogin_;
    std::optional<CharsetLink> charset_;
    std::string type_;
    std::pair<uint16_t, uint16_t> told_{0, 0};
};

}  // namespace

Result<std::unique_ptr<ResumableLink::Line>> rlogin_line(Fd fd, const ReturningLine &told,
                                                        const HangupWatch &watch)
{
    const auto set = forced_charset(told.charset);
    if (!set) return Failed{"no character set " + in_quotes(told.charset)};
    const int raw = fd.get();
    auto line = std::make_unique<RloginLine>(raw, std::move(fd), &watch);
    line->use(*set, told.terminal_type, {told.columns, told.rows});
    return std::unique_ptr<ResumableLink::Line>(std::move(line));
}

int serve_rlogin(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset)
{
    HangupWatch watch;
    auto line = std::make_unique<RloginLine>(arrival.fd, Fd(), &watch);
    RloginLink &rlogin = line->rlogin();
    const RloginHandshake &hello = rlogin.handshake();
    const bool done = hello.status() == RloginHandshake::Status::done;
    // No caller named is no caller: never --user's identity, never a log-on.
    if (!done || hello.hello().server_user.empty()) {
        ActivityLog(config.log_file, config.node, "")
            .write(arrival_note(kind, arrival) + " refused: " +
                   (done ? "the rlogin handshake names no caller" : hello.problem()));
        return 0;
    }
    rlogin.send(std::string_view("\0", 1));  // the handshake is taken
    Arrival named = arrival;
    named.info.name = hello.hello().server_user;
    named.info.terminal_type = hello.hello().terminal_type;
    std::string note = arrival_note(kind, named) + " (" + in_quotes(hello.hello().client_user) +
                       " there)";
    const std::string &type = named.info.terminal_type;
    Charset chosen = kind.default_charset;
    if (auto set = forced_charset(charset)) {
        chosen = *set;
        note += ", charset " + std::string(charset_name(chosen)) + " (as told)";
    } else {
        if (!type.empty()) chosen = terminal_charset(type);
        note += ", charset " + std::string(charset_name(chosen)) +
                (type.empty() ? " (no terminal type)" : " (terminal type " + in_quotes(type) + ")");
    }
    line->use(chosen, type, {0, 0});
    auto run = identify(config, line->link(), named.info);
    if (!run) return 0;
    return run_line(*run, kind.name, arrival, named, std::move(line), chosen, type, watch,
                    std::move(note), false);
}

}  // namespace kelmo
