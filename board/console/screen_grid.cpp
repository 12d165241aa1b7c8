#include "board/console/screen_grid.h"

#include <algorithm>

namespace kelmo {
namespace {

ScreenGrid *grid_of(void *user) { return static_cast<ScreenGrid *>(user); }

}  // namespace

ScreenGrid::ScreenGrid(VTerm *vt, int columns, int rows)
    : columns_(columns), rows_(rows), cells_(size_t(columns) * rows)
{
    VTermState *state = vterm_obtain_state(vt);
    vterm_state_set_callbacks(state, &kCallbacks, this);
    vterm_state_reset(state, 1);
}

ScreenGrid::Cell ScreenGrid::cell(int row, int column) const
{
    Cell c = cells_[size_t(row) * columns_ + column];
    if (reverse_screen_) c.attrs ^= kReverse;
    return c;
}

void ScreenGrid::erase(const VTermRect &rect, bool selective)
{
    for (int row = std::max(rect.start_row, 0); row < std::min(rect.end_row, rows_); ++row)
        for (int column = std::max(rect.start_col, 0); column < std::min(rect.end_col, columns_); ++column) {
            Cell &c = at(row, column);
            if (selective && (c.attrs & kProtected) != 0) continue;
            c = pen_;  // erased cells take the whole pen, as libvterm's own screen does
            c.code = 0;
        }
}

void ScreenGrid::move(const VTermRect &dest, const VTermRect &src)
{
    const int width = src.end_col - src.start_col;
    const int height = src.end_row - src.start_row;
    // Rows in the order that reads each before it is written over.
    const bool down = dest.start_row > src.start_row;
    for (int n = 0; n < height; ++n) {
        const int i = down ? height - 1 - n : n;
        std::copy_n(&at(src.start_row + i, src.start_col), width, &at(dest.start_row + i, dest.start_col));
    }
}

void ScreenGrid::set_pen(VTermAttr attr, const VTermValue &value)
{
    const auto flag = [&](uint8_t bit) {
        pen_.attrs = value.boolean ? (pen_.attrs | bit) : (pen_.attrs & ~bit);
    };
    switch (attr) {
    case VTERM_ATTR_BOLD: flag(kBold); break;
    case VTERM_ATTR_ITALIC: flag(kItalic); break;
    case VTERM_ATTR_BLINK: flag(kBlink); break;
    case VTERM_ATTR_REVERSE: flag(kReverse); break;
    case VTERM_ATTR_STRIKE: flag(kStrike); break;
    case VTERM_ATTR_UNDERLINE:
        pen_.attrs = static_cast<uint8_t>((pen_.attrs & ((1 << kUnderlineShift) - 1)) |
                                          ((value.number & 3) << kUnderlineShift));
        break;
    case VTERM_ATTR_FOREGROUND: pen_.fg = value.color; break;
    case VTERM_ATTR_BACKGROUND: pen_.bg = value.color; break;
    default: break;  // fonts are not kept
    }
}

const VTermStateCallbacks ScreenGrid::kCallbacks = {
    // putglyph
    [](VTermGlyphInfo *info, VTermPos pos, void *user) {
        ScreenGrid &g = *grid_of(user);
        if (pos.row < 0 || pos.row >= g.rows_ || pos.col < 0 || pos.col >= g.columns_) return 1;
        Cell drawn = g.pen_;
        drawn.code = info->chars[0] <= 0xFFFF ? char16_t(info->chars[0]) : u'\uFFFD';
        if (info->protected_cell) drawn.attrs |= kProtected;
        g.at(pos.row, pos.col) = drawn;
        drawn.code = u'\uFFFF';  // the rest of a wide glyph
        for (int n = 1; n < info->width && pos.col + n < g.columns_; ++n) g.at(pos.row, pos.col + n) = drawn;
        return 1;
    },
    nullptr,  // movecursor: the state keeps the cursor
    nullptr,  // scrollrect: the state scrolls by moverect and erase
    [](VTermRect dest, VTermRect src, void *user) {
        grid_of(user)->move(dest, src);
        return 1;
    },
    [](VTermRect rect, int selective, void *user) {
        grid_of(user)->erase(rect, selective != 0);
        return 1;
    },
    nullptr,  // initpen: each attribute comes by setpenattr
    [](VTermAttr attr, VTermValue *value, void *user) {
        grid_of(user)->set_pen(attr, *value);
        return 1;
    },
    [](VTermProp prop, VTermValue *value, void *user) {
        // No second screen is kept: the state is told so and stays on this one.
        if (prop == VTERM_PROP_ALTSCREEN && value->boolean) return 0;
        if (prop == VTERM_PROP_REVERSE) grid_of(user)->reverse_screen_ = value->boolean != 0;
        return 1;
    },
    nullptr,  // bell
    nullptr,  // resize: the grid's size is fixed
    [](int row, const VTermLineInfo *now, const VTermLineInfo *before, void *user) {
        // A row made double width loses its right half, as on libvterm's
        // own screen; it is drawn single width.
        ScreenGrid &g = *grid_of(user);
        if (now->doublewidth && (now->doublewidth != before->doublewidth ||
                                 now->doubleheight != before->doubleheight))
            g.erase(VTermRect{row, row + 1, g.columns_ / 2, g.columns_}, false);
        return 1;
    },
};

}  // namespace kelmo
