#include "board/link/charset_link.h"

#include <algorithm>

namespace kelmo {

bool CharsetLink::send(std::string_view bytes)
{
    if (charset_ == Charset::cp437) return inner_.send(bytes);  // no copy on the way
    return inner_.send(for_terminal(charset_, bytes));
}

bool CharsetLink::receive(std::string &in, size_t max, std::chrono::microseconds wait)
{
    // With max 0 it only waits, also while keys are pending.
    if (max == 0) return inner_.receive(in, 0, wait) || !pending_.empty();
    bool alive = true;
    if (pending_.empty()) {
        // A PC byte is at most three bytes of UTF-8.
        const size_t room = charset_ == Charset::cp437 ? std::max<size_t>(1, max / 3) : max;
        std::string raw;
        alive = inner_.receive(raw, room, wait);
        pending_ = keys_.push(raw);
    }
    size_t n = std::min(max, pending_.size());
    if (n < pending_.size()) {
        // Whole characters when at least one fits.
        size_t whole = n;
        while (whole > 0 && (static_cast<unsigned char>(pending_[whole]) & 0xC0) == 0x80) --whole;
        if (whole > 0) n = whole;
    }
    in.append(pending_, 0, n);
    pending_.erase(0, n);
    return alive || n > 0 || !pending_.empty();
}

}  // namespace kelmo
