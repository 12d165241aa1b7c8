#include "board/link/charset_probe.h"

#include <algorithm>
#include <utility>

#include "board/link/input_queue.h"

namespace kelmo {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;

// U+2500, one column on a UTF-8 terminal, three glyphs on a PC one.
constexpr std::string_view kQuestion = "\r\xE2\x94\x80\x1b[6n";
constexpr std::string_view kClearLine = "\r\x1b[K";
constexpr size_t kReadSize = 4096;
// Keys kept while asking are bounded as the session's queue is: once this
// many wait here, the rest waits in the connection and the asking ends.
constexpr size_t kMostKept = InputQueue::kCapacity;

}  // namespace

CharsetProbe::CharsetProbe(CallerLink &inner, std::function<Clock::time_point()> now)
    : LinkLayer(inner), now_(std::move(now))
{
}

void CharsetProbe::take(std::string_view bytes)
{
    const bool held = filter_.holding();
    CursorReportFilter::Result result = filter_.push(bytes);
    keys_ += result.keys;
    if (result.report) {
        answer_ = result.report;
        keys_ += filter_.flush();
    }
    if (!held && filter_.holding()) held_since_ = now_();
}

void CharsetProbe::hand_over(std::string &in, size_t max)
{
    const size_t n = std::min(max, keys_.size());
    in.append(keys_, 0, n);
    keys_.erase(0, n);
}

std::optional<CharsetProbe::Finding> CharsetProbe::ask()
{
    asked_ = true;
    if (!inner_.send(kQuestion)) return std::nullopt;
    const Clock::time_point deadline = now_() + kWait;
    while (!answer_) {
        const Clock::time_point now = now_();
        if (now >= deadline) break;
        const size_t room = std::min(kReadSize, kMostKept - std::min(kMostKept, keys_.size()));
        if (room == 0) break;
        std::string got;
        if (!inner_.receive(got, room, duration_cast<microseconds>(deadline - now)))
            return std::nullopt;
        take(got);
    }
    if (!inner_.send(kClearLine)) return std::nullopt;
    if (!answer_ && keys_.size() >= kMostKept)
        return Finding{Charset::cp437, "probe: no answer before 64 KiB of keys"};
    if (!answer_) return Finding{Charset::cp437, "probe: no answer in 1 s"};
    const int column = answer_->column;
    return Finding{column == 2 ? Charset::utf8 : Charset::cp437,
                   "probe: column " + std::to_string(column)};
}

bool CharsetProbe::receive(std::string &in, size_t max, microseconds wait)
{
    if (!keys_.empty()) {
        hand_over(in, max);
        return true;
    }
    if (!asked_ || answer_) return inner_.receive(in, max, wait);
    if (filter_.holding()) {
        // What may begin an answer waits a moment for the rest, no longer.
        const auto left = held_since_ + kHeldPause - now_();
        wait = std::clamp(duration_cast<microseconds>(left), microseconds(0), wait);
    }
    std::string got;
    const bool alive = inner_.receive(got, max, wait);
    take(got);
    if (filter_.holding() && (!alive || now_() >= held_since_ + kHeldPause))
        keys_ += filter_.flush();
    if (keys_.empty()) return alive;
    hand_over(in, max);
    return true;
}

}  // namespace kelmo
