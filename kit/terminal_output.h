// kit/: what the modules share on the caller's terminal: output, keys, start-up, wipes.
//
// Colour and cursor output for the caller's terminal: ANSI SGR and CUP
// sequences, every byte sent through the host.  No routine keeps state.
#pragma once

#include <cstdint>

// A colour in PC text-mode palette order: 0 black, 1 blue, 2 green, 3 cyan,
// 4 red, 5 magenta, 6 brown, 7 light grey, 8 to 15 their bright forms.
typedef int16_t ColourIndex;

// Foregrounds 0 to 15 send "\x1b[0;3Nm", 8 to 15 as "\x1b[1;3Nm", N the
// ANSI colour of the index.  The leading attribute 0 also resets the
// background and every other attribute.  Any other index sends nothing.
void set_colour(ColourIndex colour);

// Backgrounds 0 to 7 send "\x1b[4Nm"; the foreground stays.  Any other index
// sends nothing.
void set_background(ColourIndex colour);

// Sends "\x1b[row;columnH" unless column > 79 or row > 24, when it sends
// nothing and the cursor stays.  Zero and negative places pass.
void ansi_goto_xy(int16_t column, int16_t row);

// Writes a space at column of rows 1 to 23, placing the cursor with
// host_goto_xy: no bounds check, so column 80 and 0 are reached too.
void clear_column(int16_t column);
