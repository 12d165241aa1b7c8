// Key input: characters the caller types, ANSI cursor-key sequences turned
// into PC scan codes, and extended keys from the local console, which reach
// the module through local_key_hook.
#pragma once

#include <cstdint>

#include "host/host.h"

constexpr KeyCode KEY_ALT_C = 0x2E00;
constexpr KeyCode KEY_F1 = 0x3B00;
constexpr KeyCode KEY_HOME = 0x4700;
constexpr KeyCode KEY_UP = 0x4800;
constexpr KeyCode KEY_PGUP = 0x4900;
constexpr KeyCode KEY_LEFT = 0x4B00;
constexpr KeyCode KEY_RIGHT = 0x4D00;
constexpr KeyCode KEY_END = 0x4F00;
constexpr KeyCode KEY_DOWN = 0x5000;
constexpr KeyCode KEY_PGDN = 0x5100;
constexpr KeyCode KEY_SHIFT_F1 = 0x5400;

// The one-key stash between local_key_hook and read_key.  local_key_waiting
// is 1 while local_key holds a key read_key has not taken; a key kept while
// another waits replaces it.  Nothing locks them: the hook runs only inside
// host calls, and read_key makes none between taking the flag and the key.
extern uint8_t local_key_waiting;
extern KeyCode local_key;

// One key, or 0 when none is there; never waits for one.  A character from
// the host comes first, sign-widened (0xE9 gives 0xFFE9); the stash is
// taken only when a poll outside the Escape wait finds nothing.  Escape
// starts a sequence: up to 1000 further polls, without pause, for the next
// character (none: the Escape itself is the key); after "[" a 50 ms pause,
// then "A" "B" "C" "D" "H" "K" give KEY_UP, KEY_DOWN, KEY_RIGHT, KEY_LEFT,
// KEY_HOME, KEY_END.  Any other character ends the sequence as itself, the
// Escape and "[" before it dropped.  Nothing after the pause: one more
// poll, then the stashed key or 0.  At most 1003 polls and one pause.
KeyCode read_key();

// Handler kind 6 for local-console keys: keeps the eleven KEY_ values in
// the stash and returns 1; returns 0 for any other key, stash unchanged.
int16_t local_key_hook(KeyCode key);
