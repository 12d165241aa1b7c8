#include "board/link/key_activity.h"

namespace kelmo {
namespace {

constexpr size_t kLongestReport = 16;

bool parameter(char c) { return (c >= '0' && c <= '9') || c == ';' || c == '?'; }

}  // namespace

bool KeyActivity::push(char c)
{
    switch (state_) {
    case State::plain:
        if (c == '\x1b') {
            state_ = State::escape;
            return false;
        }
        return c != '\0';
    case State::escape:
        if (c == '[') {
            state_ = State::sequence;
            length_ = 0;
            return false;
        }
        // The Escape was a key, and so is this byte unless it opens more.
        state_ = c == '\x1b' ? State::escape : State::plain;
        return true;
    case State::sequence:
        if (parameter(c) && ++length_ <= kLongestReport) return false;
        state_ = State::plain;
        return !(c == 'R' && length_ > 0) && !((c == 'I' || c == 'O') && length_ == 0);
    }
    return true;
}

}  // namespace kelmo
