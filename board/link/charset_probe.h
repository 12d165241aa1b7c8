// Asking the caller's terminal what it shows: a carriage return, one
// three-byte UTF-8 character and a cursor position request.  A UTF-8
// terminal answers column 2, one that shows bytes as code page 437 glyphs
// column 4.  The answer is taken out of what arrives, also split across
// reads or with keys around it; keys are kept for the session in order.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "board/charset.h"
#include "board/link/caller_link.h"
#include "board/link/cursor_report.h"

namespace kelmo {

class CharsetProbe : public LinkLayer {
public:
    using Clock = std::chrono::steady_clock;
    // How long the terminal has to answer.
    static constexpr std::chrono::seconds kWait{1};
    // Bytes that may begin a late answer are held no longer than this.
    static constexpr std::chrono::milliseconds kHeldPause{50};

    explicit CharsetProbe(CallerLink &inner, std::function<Clock::time_point()> now = Clock::now);

    struct Finding {
        Charset charset = Charset::cp437;
        std::string how;  // for the log: "probe: column 2"
    };
    // Asks, waits up to kWait, then returns the cursor to the line's start
    // and clears it.  No answer, or an answer of another column, means code
    // page 437.  Keys kept meanwhile are bounded as the session's input
    // queue is: when that much has come, the asking ends without an answer
    // and the rest waits in the connection.  Nothing when the caller went
    // away meanwhile.
    std::optional<Finding> ask();

    // Keys kept while asking come first; once asked, until an answer has
    // come (a late one too), it is taken out of what arrives.  Never asked,
    // this layer passes everything through.
    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override;
    // Nothing kept, nothing held that waits for the rest of an answer.
    IdleWait *idle_wait() override
    {
        return keys_.empty() && !filter_.holding() ? pass_idle_wait() : nullptr;
    }

private:
    void take(std::string_view bytes);
    void hand_over(std::string &in, size_t max);

    std::function<Clock::time_point()> now_;
    CursorReportFilter filter_;
    bool asked_ = false;
    std::optional<CursorReport> answer_;
    std::string keys_;
    Clock::time_point held_since_{};
};

}  // namespace kelmo
