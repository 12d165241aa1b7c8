/*
 * Keeps a session alive across the loss of its caller's line. Calls pass to the line held; when it
 * fails without a caught signal, receive waits on the wake sources alone and send drops its bytes
 * until take_back installs a new line or the keep time runs out. A non-empty reason_ is final:
 * receive, send and take_back then refuse. Only receive checks the keep time, so the session must
 * go on asking for input while detached.
 */
#include "board/link/resumable_link.h"

#include <poll.h>
#include <sys/socket.h>

namespace kelmo {
namespace {

// An address without its port: "127.0.0.1" of "127.0.0.1:4000", "::1" of
// "[::1]:4000".
std::string host_of(const std::string &address)
{
    const size_t colon = address.rfind(':');
    // The last colon is the one before the port; an IPv6 address has others of its own.
    std::string host = colon == std::string::npos ? address : address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

}  // namespace

// kind_ is declared before first_kind_, so it already holds the moved argument when first_kind_
// copies it.
ResumableLink::ResumableLink(std::unique_ptr<Line> first, std::string kind, std::string address,
                             bool by_name, std::chrono::seconds keep,
                             const HangupWatch *watch, MakeLine make, ActivityLog &log)
    : line_(std::move(first)), keep_(keep), make_(std::move(make)), log_(log), idle_(watch),
      kind_(std::move(kind)), first_kind_(kind_), first_address_(std::move(address)), by_name_(by_name)
{
    if (line_->token()) token_ = *line_->token();
}

void ResumableLink::wake_on(WakeSources *wake)
{
    // Kept as well as passed on, because take_back must give the same sources to a line that does
    // not exist yet.
    wake_ = wake;
    idle_.wake_on(wake);
    if (line_) line_->waiter().wake_on(wake);
}

bool ResumableLink::wake_also(WakeSources *extra)
{
    extra_ = extra;
    idle_.also_wake_on(extra);
    if (line_) line_->link().wake_also(extra);
    return true;
}

bool ResumableLink::line_failed()
{
    // A caught signal ends the session for good, so the line stays held and the failure is passed
    // on. Any other failure returns true, which receive and send report as success.
    if (line_->waiter().caught() != 0) {
        reason_ = line_->link().gone_reason();
        return false;
    }
    // Copied before let_go destroys the line; window and terminal_type answer from these while
    // detached.
    last_window_ = line_->window();
    last_type_ = line_->terminal_type();
    let_go({});
    dropped_at_ = Clock::now();
    log_.write("caller gone (line dropped), waiting " + std::to_string(keep_.count()) + " s");
    return true;
}

void ResumableLink::let_go(std::string_view message)
{
    if (!message.empty()) line_->link().send("\r\n" + std::string(message) + "\r\n");
    // Shut down, not only closed: the listener holds a copy of the first
    // socket, and the caller must see the end now.
    ::shutdown(line_->fd(), SHUT_RDWR);
    line_->waiter().wake_on(nullptr);
    line_.reset();
}

bool ResumableLink::receive(std::string &in, size_t max, std::chrono::microseconds wait)
{
    if (!reason_.empty()) return false;
    if (line_) return line_->link().receive(in, max, wait) || line_failed();
    const auto now = Clock::now();
    const auto deadline = dropped_at_ + keep_;
    if (now >= deadline) {
        log_.write("caller gone (did not come back)");
        reason_ = "hang-up";
        return false;
    }
    // Rounded up, so 300 ns left gives a wait of 1 microsecond, not 0.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - now);
    // Cut to the time left: asked for 5 s with 2 s to go, it waits 2 s, and the next receive finds
    // the deadline reached.
    if (idle_.wait(-1, POLLIN, std::min(wait, left)) < 0) {
        reason_ = hangup_reason(idle_.caught());
        return false;
    }
    return true;
}

bool ResumableLink::send(std::string_view bytes)
{
    if (!reason_.empty()) return false;
    if (!line_) return true;  // only the screen's copy above sees it
    return line_->link().send(bytes) || line_failed();
}

std::string ResumableLink::gone_reason() const
{
    if (!reason_.empty()) return reason_;
    return line_ ? line_->link().gone_reason() : "hang-up";
}

void ResumableLink::closing()
{
    if (line_) line_->link().closing();
}

Problem ResumableLink::take_back(Fd fd, const ReturningLine &told)
{
    if (!reason_.empty()) return "the node is ending";
    // A board names its callers on its word alone: only the board that
    // handed this caller over may hand them back.  A caller who logged on
    // again themselves may come back on any line.
    if (told.kind == "rlogin" && (first_kind_ != "rlogin" || host_of(told.address) != host_of(first_address_)))
        return "an rlogin line not from the board that handed the caller over";
    // The token is the proof of a page that comes back without a log-on.
    if (!told.token.empty() && !token_.matches(told.token)) return "a resume token not the one given";
    if (told.token.empty() && !by_name_) return "a caller known again by their page's token alone";
    // Built before the earlier line is let go, so a failure here leaves the held line, or the
    // running keep time, as it was.
    auto line = make_(std::move(fd), told);
    if (!line) return line.problem();
    if (line_) {
        let_go(kOtherLine);
        log_.write("caller back on another line, the earlier one let go");
    } else {
        const auto away = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - dropped_at_);
        log_.write("caller back after " + std::to_string(away.count()) + " s");
    }
    line_ = std::move(*line);
    // first_kind_ and first_address_ stay as they were, so later returns are still checked against
    // the board that came first.
    kind_ = told.kind;
    // The earlier token stops matching here; a line without one leaves an empty token, which
    // matches nothing.
    token_ = line_->token() ? *line_->token() : ResumeToken();
    line_->waiter().wake_on(wake_);
    line_->link().wake_also(extra_);
    return std::nullopt;
}

long long ResumableLink::detached_for() const
{
    // dropped_at_ is not cleared on return, so it means something only while no line is held.
    if (line_) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - dropped_at_).count();
}

std::pair<uint16_t, uint16_t> ResumableLink::window() const
{
    return line_ ? line_->window() : last_window_;
}

std::string ResumableLink::terminal_type() const
{
    return line_ ? line_->terminal_type() : last_type_;
}

}  // namespace kelmo
