// A caller's line that may drop and come back: the session runs over this
// layer, which holds the caller's current line (a transport with its
// layers).  When the line drops (hang-up, stalled output) the node waits
// for its caller up to a set time, detached: input waits return as idle
// ones do, output is dropped (the watch above still keeps the screen), and
// the hang-up signals still end it.  A line handed back to the node takes
// the old one's place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "board/activity_log.h"
#include "board/fd.h"
#include "board/link/caller_link.h"
#include "board/link/hangup_watch.h"
#include "board/link/resume_token.h"
#include "board/link/waiter.h"
#include "board/problem.h"

namespace kelmo {

// What a node is told of a line handed back to it.
struct ReturningLine {
    std::string caller;   // the name the caller logged on with again
    std::string kind;     // the caller kind's name: "telnet"
    std::string address;  // the new connection's peer
    std::string charset;  // the set chosen on the new line
    std::string terminal_type;
    uint16_t columns = 0, rows = 0;  // 0: not known
    // The resume token the caller's page presented, their proof in place
    // of a log-on; empty: they logged on again.
    std::string token = {};
};

class ResumableLink : public CallerLink {
public:
    // One line: its top layer, the transport's wait, what it knows of the
    // caller's terminal, and its socket.
    class Line {
    public:
        virtual ~Line() = default;
        virtual CallerLink &link() = 0;
        virtual Waiter &waiter() = 0;
        virtual std::pair<uint16_t, uint16_t> window() const = 0;
        virtual std::string terminal_type() const = 0;
        virtual int fd() const = 0;
        // The resume token this line's page was given, if any.
        virtual const ResumeToken *token() const { return nullptr; }
    };
    // Builds a line on a socket handed back; a message when it cannot.
    using MakeLine = std::function<Result<std::unique_ptr<Line>>(Fd fd, const ReturningLine &told)>;

    static constexpr std::string_view kOtherLine = "You came back on another line.";

    // keep: how long a dropped caller is waited for.  watch: the hang-up
    // signals, watched also while detached.
    // kind and address: how the caller first came ("rlogin", its board's
    // address): a caller a board named is handed back by that board alone.
    // by_name: the caller may come back by logging on again; else only by
    // the resume token their page holds.
    ResumableLink(std::unique_ptr<Line> first, std::string kind, std::string address, bool by_name,
                  std::chrono::seconds keep,
                  const HangupWatch *watch, MakeLine make, ActivityLog &log);

    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override;
    bool send(std::string_view bytes) override;
    std::string gone_reason() const override;
    void closing() override;
    bool wake_also(WakeSources *extra) override;
    // While a line is held, its own idle wait; none while detached.
    IdleWait *idle_wait() override
    {
        return reason_.empty() && line_ ? line_->link().idle_wait() : nullptr;
    }
    // The wake sources of every line's waits, and of the detached wait.
    void wake_on(WakeSources *wake);

    // Takes the line handed back: a line still held is told kOtherLine and
    // let go.  The new line's kind, set and window are the session's from
    // now on, and its page's token (if any) the one to come back by.  A
    // message when no line can be made of it, or told's token is not the
    // one held (or none was told where only a token will do).
    Problem take_back(Fd fd, const ReturningLine &told);
    bool detached() const { return line_ == nullptr; }
    // Seconds since the line dropped; 0 when attached.
    long long detached_for() const;
    // The current line's window, or the last one known.
    std::pair<uint16_t, uint16_t> window() const;
    std::string terminal_type() const;
    const std::string &kind() const { return kind_; }
    bool by_name() const { return by_name_; }
    // The digest of the token to come back by, for finders; empty: none.
    std::string token_digest() const { return token_.digest_text(); }

private:
    using Clock = std::chrono::steady_clock;

    // The line failed for a reason that is not a signal: detached.
    bool line_failed();
    void let_go(std::string_view message);

    std::unique_ptr<Line> line_;
    std::chrono::seconds keep_;
    MakeLine make_;
    ActivityLog &log_;
    Waiter idle_;  // the wait while detached: no caller, only the sources
    WakeSources *wake_ = nullptr;
    WakeSources *extra_ = nullptr;
    Clock::time_point dropped_at_{};
    std::string kind_;
    std::string first_kind_, first_address_;
    bool by_name_;
    ResumeToken token_;  // the current line's page's, kept while detached
    std::pair<uint16_t, uint16_t> last_window_{0, 0};
    std::string last_type_;
    std::string reason_;  // set once the node gives up on its caller
};

}  // namespace kelmo
