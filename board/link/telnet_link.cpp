#include "board/link/telnet_link.h"

#include <algorithm>

#include "board/link/input_queue.h"

namespace kelmo {
namespace {

// Raw bytes taken per receive; what they decode to waits in pending_.
constexpr size_t kReadLimit = 4096;
// What the caller sends while the terminal type is awaited is kept as the
// session keeps keys: this much, then the rest waits in the connection.
constexpr size_t kMostPending = InputQueue::kCapacity;

}  // namespace

TelnetLink::TelnetLink(CallerLink &inner, TelnetCodec::Mode mode)
    : LinkLayer(inner), codec_(mode)
{
    std::string offers = codec_.opening();
    if (!offers.empty()) inner_.send(offers);
}

bool TelnetLink::take(std::chrono::microseconds wait)
{
    // Decoding never makes more bytes than it was given.
    const size_t room = std::min(kReadLimit, kMostPending - std::min(kMostPending, pending_.size()));
    std::string raw;
    bool alive = inner_.receive(raw, room, wait);
    if (raw.empty()) return alive;  // an idle step: nothing to decode
    TelnetInput decoded;
    codec_.push(raw, decoded);
    pending_ += decoded.data;
    if (decoded.terminal_type) terminal_type_ = decoded.terminal_type;
    if (decoded.window) window_ = *decoded.window;
    if (!decoded.reply.empty() && !inner_.send(decoded.reply)) return false;
    return alive;
}

bool TelnetLink::receive(std::string &in, size_t max, std::chrono::microseconds wait)
{
    bool alive = true;
    if (pending_.empty() && max > 0) alive = take(wait);
    else if (max == 0) alive = inner_.receive(in, 0, wait);
    size_t n = std::min(max, pending_.size());
    in.append(pending_, 0, n);
    pending_.erase(0, n);
    return alive || !in.empty();
}

bool TelnetLink::terminal_type_refused() const
{
    using Side = TelnetCodec::Side;
    return codec_.settled(Side::him, telnet::kTerminalType) &&
           !codec_.enabled(Side::him, telnet::kTerminalType);
}

bool TelnetLink::send(std::string_view bytes)
{
    if (bytes.find(static_cast<char>(telnet::kIac)) == std::string_view::npos)
        return inner_.send(bytes);  // nothing to double: no copy
    return inner_.send(TelnetCodec::encode(bytes));
}

std::optional<std::string> TelnetLink::terminal_type(std::chrono::microseconds wait, bool &ok)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + wait;
    ok = true;
    while (!terminal_type_ && !terminal_type_refused() && pending_.size() < kMostPending) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
        if (left.count() <= 0) break;
        if (!take(left)) {
            ok = false;
            break;
        }
    }
    return terminal_type_;
}

}  // namespace kelmo
