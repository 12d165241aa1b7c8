#include "board/nodes/caller_gate.h"

#include <sys/socket.h>

#include <algorithm>

#include "board/net/proxy_header_read.h"

namespace kelmo {
namespace {

void tell(int fd, std::string_view text)
{
    ssize_t ignored = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
}

std::string address_of(const std::string &peer)
{
    auto address = peer_address(peer);
    return address ? address->text() : "";
}

// Whether the caller on fd has hung up (or the connection failed).
bool hung_up(int fd)
{
    if (fd < 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace

void CallerGate::accepted(Fd fd, CallerInfo info, const std::vector<AddressRange> &only_from)
{
    Pending p{std::move(fd), std::move(info), only_from, std::nullopt, "", {}};
    p.address = address_of(p.info.peer);
    auto ip = parse_ip(p.address);
    if (ip && in_ranges(config_.proxy_from, *ip)) {
        const auto waiting = std::count_if(pending_.begin(), pending_.end(),
                                           [](const Pending &q) { return q.header.has_value(); });
        if (waiting >= kMostHeadersAwaited)
            return refuse(Refusal::bad_header, "connection from " + p.info.peer +
                                                   " closed: too many PROXY headers awaited");
        p.header.emplace();
        p.until = Clock::now() + kHeaderWait;
        pending_.push_back(std::move(p));
        return;
    }
    check(std::move(p));
}

void CallerGate::handed_over(Fd fd, CallerInfo info)
{
    Pending p{std::move(fd), std::move(info), {}, std::nullopt, "", {}};
    p.address = address_of(p.info.peer);
    check(std::move(p));
}

void CallerGate::refuse(Refusal why, const std::string &line)
{
    if (auto said = refusals_.refused(why, line, Clock::now())) log_.write_as(0, *said);
}

void CallerGate::let_go_hung_up(const std::string &address)
{
    for (Pending &p : pending_)
        if (!p.header && p.fd && p.address == address && hung_up(p.fd.get())) p.fd.reset();
}

int CallerGate::calls_from(const std::string &address) const
{
    int n = held_from(address);
    for (const auto &[node, c] : nodes_) n += c.address == address && !hung_up(c.fd);
    for (const Caller &c : admitted_) n += c.address == address;
    return n;
}

int CallerGate::held_from(const std::string &address) const
{
    return static_cast<int>(std::count_if(pending_.begin(), pending_.end(), [&](const Pending &p) {
        return !p.header && p.fd && p.address == address;
    }));
}

size_t CallerGate::held() const
{
    return static_cast<size_t>(std::count_if(pending_.begin(), pending_.end(),
                                             [](const Pending &p) { return !p.header && p.fd; }));
}

void CallerGate::check(Pending p)
{
    const std::string from = "connection from " + p.info.peer + " refused: ";
    auto ip = parse_ip(p.address);
    if (!p.only_from.empty() && !(ip && in_ranges(p.only_from, *ip)))
        return refuse(Refusal::not_trusted,
                      from + "not an address " + p.info.kind + " callers are taken from");
    // A caller held before who has given up and calls again is not held against themselves.
    let_go_hung_up(p.address);
    if (config_.per_address > 0 && !p.address.empty() && calls_from(p.address) >= config_.per_address) {
        tell(p.fd.get(), kTooManyCalls);
        return refuse(Refusal::per_address,
                      from + std::to_string(config_.per_address) + " calls from that address already");
    }
    // A caller whose front has logged them on already (SSH) has nothing left to wait for.
    const bool logs_on = config_.logon && p.info.name.empty();
    const auto wait = logs_on ? backoff_.delay(p.address, Clock::now()) : std::chrono::seconds(0);
    if (wait.count() > 0) return hold(std::move(p), wait);
    admitted_.push_back({std::move(p.fd), std::move(p.info), std::move(p.address)});
}

void CallerGate::hold(Pending p, std::chrono::seconds wait)
{
    tell(p.fd.get(), kPleaseWait);
    const bool address_full = held_from(p.address) >= config_.most_held_per_address;
    if (address_full || held() >= static_cast<size_t>(config_.most_held))
        return refuse(Refusal::held_full,
                      "connection from " + p.info.peer + " closed: " +
                          (address_full ? std::to_string(config_.most_held_per_address) + " from that address"
                                        : std::to_string(config_.most_held)) +
                          " held after failed log-ons already");
    refuse(Refusal::backoff, "connection from " + p.info.peer + " held " + std::to_string(wait.count()) +
                                 " s: too many failed log-ons");
    p.until = Clock::now() + wait;
    pending_.push_back(std::move(p));
}

std::optional<std::chrono::seconds> CallerGate::logon_wait(const std::string &address)
{
    const auto wait = backoff_.reserve_try(address, Clock::now());
    if (!wait)
        refuse(Refusal::no_try, "log-on from " + address + " refused: too many failed log-ons, no try within 5 minutes");
    else if (wait->count() > 0)
        refuse(Refusal::backoff, "log-on from " + address + " held " + std::to_string(wait->count()) +
                                     " s: too many failed log-ons");
    return wait;
}

void CallerGate::read_header(Pending &p)
{
    if (!read_proxy_header(p.fd.get(), *p.header)) p.fd.reset();
}

void CallerGate::add_poll_fds(std::vector<pollfd> &fds)
{
    // A held caller's keys wait for their node: only a hang-up is watched.
    for (const Pending &p : pending_) fds.push_back({p.fd.get(), short(p.header ? POLLIN : POLLRDHUP), 0});
    polled_ = pending_.size();
}

void CallerGate::serve(const std::vector<pollfd> &fds, size_t first)
{
    for (size_t i = 0; i < polled_ && first + i < fds.size(); ++i) {
        Pending &p = pending_[i];
        const short got = fds[first + i].revents;
        if (p.header && (got & (POLLIN | POLLHUP | POLLERR))) read_header(p);
        else if (!p.header && (got & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) p.fd.reset();
    }
    polled_ = 0;
    const auto now = Clock::now();
    std::vector<Pending> ready;
    std::erase_if(pending_, [&](Pending &p) {
        if (!p.fd) return true;  // gone before its header was read, or while held
        using Status = ProxyHeaderDecoder::Status;
        const Status status = p.header ? p.header->status() : Status::done;
        if (status == Status::more && now < p.until) return false;
        if (!p.header && now < p.until) return false;  // held a while yet
        if (status == Status::done) ready.push_back(std::move(p));
        else
            refuse(Refusal::bad_header, "connection from " + p.info.peer + " closed: " +
                                            (status == Status::bad ? p.header->problem()
                                                                   : "no PROXY header within 5 s"));
        return true;
    });
    for (Pending &p : ready) {
        if (!p.header) {  // a held caller's wait is over
            admitted_.push_back({std::move(p.fd), std::move(p.info), std::move(p.address)});
            continue;
        }
        if (const auto &source = p.header->source()) {
            p.info.peer = peer_text(source->address, source->port);
            p.address = source->address.text();
        }
        p.header.reset();
        check(std::move(p));
    }
    for (const std::string &line : refusals_.due(now)) log_.write_as(0, line);
}

std::optional<CallerGate::Clock::time_point> CallerGate::next_due() const
{
    std::optional<Clock::time_point> next = refusals_.next_due();
    for (const Pending &p : pending_)
        if (!next || p.until < *next) next = p.until;
    return next;
}

std::vector<CallerGate::Caller> CallerGate::take_admitted() { return std::exchange(admitted_, {}); }

}  // namespace kelmo
