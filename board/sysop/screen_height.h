// How many rows of the caller's screen a screen file draws on.  The bytes
// go through a real terminal emulator (libvterm), 80 columns wide and far
// taller than any screen, so cursor moves, line ends and the wrap at
// column 80 count as a caller's terminal makes them.
#pragma once

#include <string_view>

#include "board/vterm_input.h"

struct VTerm;

namespace kelmo {

class ScreenHeight {
public:
    ScreenHeight();
    ~ScreenHeight();
    ScreenHeight(const ScreenHeight &) = delete;
    ScreenHeight &operator=(const ScreenHeight &) = delete;

    // Pushes screen-file bytes (the PC character set), in pieces of any
    // size.  Stop at the end-of-file mark first: see screen_file_bytes.
    void feed(std::string_view bytes);

    // The lowest row, counted from 1, on which a character was drawn, rows
    // scrolled off the top included; 0 while nothing was drawn.  A line end
    // that leaves the cursor on a row below draws nothing there.
    int rows() const { return lowest_; }

private:
    struct Hooks;  // the emulator's callbacks

    VTerm *vt_;
    VtermInput input_;
    int scrolled_ = 0;  // rows that went off the top
    int lowest_ = 0;
};

}  // namespace kelmo
