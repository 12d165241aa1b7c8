#include "kit/keys.h"

#include <cstddef>
#include <iterator>

uint8_t local_key_waiting = 0;
KeyCode local_key = 0;

namespace {

constexpr KeyCode kEscape = 0x1B;
constexpr KeyCode kBracket = 0x5B;
constexpr int16_t kEscapePolls = 1000;
constexpr int32_t kBracketPause = 50;

enum : int16_t { kPlain, kAfterEscape, kAfterBracket };

struct SequenceKey {
    KeyCode letter;
    KeyCode key;
};

const SequenceKey kSequenceKeys[] = {
    {0x41, KEY_UP},   {0x42, KEY_DOWN}, {0x43, KEY_RIGHT},
    {0x44, KEY_LEFT}, {0x48, KEY_HOME}, {0x4B, KEY_END},
};

// In the order the hook compares them.
const KeyCode kKeptKeys[] = {
    KEY_ALT_C, KEY_F1,  KEY_HOME, KEY_UP,   KEY_PGUP,     KEY_LEFT,
    KEY_RIGHT, KEY_END, KEY_DOWN, KEY_PGDN, KEY_SHIFT_F1,
};

KeyCode poll_character()
{
    return static_cast<signed char>(host_poll_key());
}

KeyCode take_stashed_key()
{
    if (local_key_waiting == 0) return 0;
    local_key_waiting = 0;
    return local_key;
}

KeyCode poll_after_escape()
{
    for (int16_t n = 0; n < kEscapePolls; ++n) {
        KeyCode key = poll_character();
        if (key != 0) return key;
    }
    return 0;
}

KeyCode sequence_key(KeyCode letter)
{
    for (size_t n = 0; n < std::size(kSequenceKeys); ++n)
        if (kSequenceKeys[n].letter == letter) return kSequenceKeys[n].key;
    return letter;
}

}  // namespace

KeyCode read_key()
{
    int16_t stage = kPlain;
    KeyCode key = 0;
    for (;;) {
        if (key == 0) {
            key = poll_character();
            if (key == 0) return take_stashed_key();
        }
        if (stage == kPlain) {
            if (key != kEscape) return key;
            key = poll_after_escape();
            if (key == 0) return kEscape;
            stage = kAfterEscape;
        } else if (stage == kAfterEscape) {
            if (key != kBracket) return key;
            stage = kAfterBracket;
            host_delay(kBracketPause);
            key = poll_character();
        } else {
            return sequence_key(key);
        }
    }
}

int16_t local_key_hook(KeyCode key)
{
    for (size_t n = 0; n < std::size(kKeptKeys); ++n) {
        if (kKeptKeys[n] == key) {
            local_key_waiting = 1;
            local_key = key;
            return 1;
        }
    }
    return 0;
}
