// The screen wipe the editor runs before it leaves.
#pragma once

#include <cstdint>

// Sets a black background ("\x1b[40m", once), then draws s numbers from
// wipe_draw, s being wipe_time's seconds field, and runs the effect of the
// last draw's remainder by 4; each step is followed by its pause:
//   0  rows 1 to 24 top down: cursor to column 1, clear to end of line; 70 ms
//   1  the same, rows 24 up to 1; 70 ms
//   2  cursor to column 1 of row 24 (no pause), then 24 times "\n"; 70 ms
//   3  clear_column of columns 80 down to 0; 22 ms
// The foreground is left as it was.
void random_wipe();

// The test seam.  wipe_time gives the seconds field (0 to 59) of the local
// time, by default from time and localtime; wipe_draw gives the next
// number of the generator, by default rand, never seeded here.
extern int16_t (*wipe_time)();
extern int (*wipe_draw)();
