#include "tests/support/vterm_screen.h"

#include <vterm.h>

#include "board/charset.h"
#include "board/vterm_input.h"

#include <stdexcept>

namespace kelmo::test {
namespace {

VTermScreenCell cell_at(VTermScreen *screen, int columns, int rows, int column,
                        int row)
{
    if (column < 1 || column > columns || row < 1 || row > rows)
        throw std::out_of_range("no cell at column " + std::to_string(column) +
                                ", row " + std::to_string(row));
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
    return cell;
}

VtermScreen::Colour convert(VTermScreen *screen, VTermColor colour)
{
    int index = VtermScreen::kDirect;
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour))
        index = VtermScreen::kDefault;
    else if (VTERM_COLOR_IS_INDEXED(&colour))
        index = colour.indexed.idx;
    vterm_screen_convert_color_to_rgb(screen, &colour);
    return {index, colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

}  // namespace

VtermScreen::VtermScreen(int columns, int rows)
    : columns_(columns), rows_(rows), vt_(vterm_new(rows, columns)), input_(vt_),
      screen_(vterm_obtain_screen(vt_))
{
    vterm_set_utf8(vt_, 1);
    // A caller's terminal has an alternate screen, which full-screen doors use.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::feed(std::string_view bytes)
{
    const std::string utf8 = cp437_to_utf8(bytes);
    input_.write(utf8);
}

void VtermScreen::feed_utf8(std::string_view bytes)
{
    input_.write(bytes);
}

uint32_t VtermScreen::character(int column, int row) const
{
    return cell_at(screen_, columns_, rows_, column, row).chars[0];
}

std::string VtermScreen::text(int column, int row) const
{
    VTermScreenCell cell = cell_at(screen_, columns_, rows_, column, row);
    if (cell.chars[0] == 0) return " ";
    std::string out;
    for (int n = 0; n < VTERM_MAX_CHARS_PER_CELL && cell.chars[n] != 0; ++n)
        append_utf8(out, cell.chars[n]);
    return out;
}

std::string VtermScreen::row_text(int row) const
{
    std::string out;
    for (int column = 1; column <= columns_; ++column) out += text(column, row);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

VtermScreen::Colour VtermScreen::foreground(int column, int row) const
{
    return convert(screen_, cell_at(screen_, columns_, rows_, column, row).fg);
}

VtermScreen::Colour VtermScreen::background(int column, int row) const
{
    return convert(screen_, cell_at(screen_, columns_, rows_, column, row).bg);
}

bool VtermScreen::bold(int column, int row) const
{
    return cell_at(screen_, columns_, rows_, column, row).attrs.bold != 0;
}

VtermScreen::Place VtermScreen::cursor() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.col + 1, pos.row + 1};
}

std::ostream &operator<<(std::ostream &out, const VtermScreen::Colour &colour)
{
    if (colour.index == VtermScreen::kDefault)
        out << "default";
    else if (colour.index == VtermScreen::kDirect)
        out << "direct";
    else
        out << "index " << colour.index;
    return out << " (" << int(colour.red) << ',' << int(colour.green) << ','
               << int(colour.blue) << ')';
}

std::ostream &operator<<(std::ostream &out, const VtermScreen::Place &place)
{
    return out << "column " << place.column << ", row " << place.row;
}

std::string screen_difference(const VtermScreen &want, const VtermScreen &got, int rows)
{
    for (int row = 1; row <= rows; ++row)
        for (int column = 1; column <= want.columns(); ++column) {
            const std::string at = " at column " + std::to_string(column) + ", row " +
                                   std::to_string(row);
            if (want.text(column, row) != got.text(column, row))
                return "\"" + want.text(column, row) + "\" became \"" + got.text(column, row) +
                       "\"" + at;
            if (!(want.foreground(column, row) == got.foreground(column, row)) ||
                !(want.background(column, row) == got.background(column, row)) ||
                want.bold(column, row) != got.bold(column, row))
                return "colours differ" + at;
        }
    return "";
}

}  // namespace kelmo::test
