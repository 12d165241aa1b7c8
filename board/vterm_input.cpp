#include "board/vterm_input.h"

#include <vterm.h>

#include <algorithm>

namespace kelmo {

void VtermInput::write(std::string_view bytes)
{
    size_t from = 0;  // bytes before it are passed on or dropped
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (state_ == State::text) {
            i = bytes.find('\x1b', i);
            if (i == std::string_view::npos) break;
            state_ = State::escape;
            continue;
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B || c == 0x18 || c == 0x1A) {  // a new sequence, or this one abandoned
            if (state_ == State::dropping) from = i;
            state_ = c == 0x1B ? State::escape : State::text;
        } else if (c < 0x20) {
            // controls inside a sequence are obeyed and leave it going
        } else if (state_ == State::escape) {
            state_ = c == '[' ? State::csi : State::text;
            separators_ = 0;
        } else if (state_ == State::dropping) {
            from = i + 1;
            if (c >= 0x40 && c <= 0x7E) state_ = State::text;
        } else if (c >= 0x40 && c <= 0x7E) {
            state_ = State::text;
        } else if ((c == ';' || c == ':') && ++separators_ > kMostSeparators) {
            pass(bytes.substr(from, i - from));
            pass("\x18");
            from = i + 1;
            state_ = State::dropping;
        }
    }
    if (state_ != State::dropping) pass(bytes.substr(from));
}

void VtermInput::pass(std::string_view bytes)
{
    constexpr size_t kPiece = 4096;
    const auto continues = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
    };
    for (size_t at = 0; at < bytes.size();) {
        size_t end = std::min(at + kPiece, bytes.size());
        while (end < bytes.size() && end > at + 1 && continues(end)) --end;
        vterm_input_write(vt_, bytes.data() + at, end - at);
        at = end;
    }
}

}  // namespace kelmo
