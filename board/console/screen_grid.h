// The cells of a screen, kept from libvterm's terminal state: what it
// draws, moves and erases, in twelve bytes a cell where libvterm's own
// screen takes thirty-six (a node keeps one for the sysop all its life).
#pragma once

#include <vterm.h>

#include <cstdint>
#include <vector>

namespace kelmo {

class ScreenGrid {
public:
    enum Attr : uint8_t {
        kBold = 1, kItalic = 2, kBlink = 4, kReverse = 8, kStrike = 16, kProtected = 32,
        kUnderlineShift = 6,  // two bits: none, single, double, curly
    };
    struct Cell {
        char16_t code = 0;  // the first code point drawn there; 0 when never drawn or erased
        uint8_t attrs = 0;
        VTermColor fg{}, bg{};
        int underline() const { return attrs >> kUnderlineShift; }
    };

    // Takes over the state's callbacks and resets it.
    ScreenGrid(VTerm *vt, int columns, int rows);
    ScreenGrid(const ScreenGrid &) = delete;
    ScreenGrid &operator=(const ScreenGrid &) = delete;

    // As shown: the screen's reverse mode applied.
    Cell cell(int row, int column) const;

private:
    static const VTermStateCallbacks kCallbacks;
    Cell &at(int row, int column) { return cells_[size_t(row) * columns_ + column]; }
    void erase(const VTermRect &rect, bool selective);
    void move(const VTermRect &dest, const VTermRect &src);
    void set_pen(VTermAttr attr, const VTermValue &value);

    int columns_, rows_;
    std::vector<Cell> cells_;
    Cell pen_;  // what the next glyph is drawn with
    bool reverse_screen_ = false;
};

}  // namespace kelmo
