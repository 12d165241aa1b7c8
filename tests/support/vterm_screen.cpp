#include "tests/support/vterm_screen.h"

#include <vterm.h>

#include <stdexcept>

namespace kelmo::test {
namespace {

// Code page 437, bytes 0x80 to 0xFF.
const char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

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
    : columns_(columns), rows_(rows), vt_(vterm_new(rows, columns)),
      screen_(vterm_obtain_screen(vt_))
{
    vterm_set_utf8(vt_, 1);
    vterm_screen_reset(screen_, 1);
    vterm_state_set_bold_highbright(vterm_obtain_state(vt_), 1);
}

VtermScreen::~VtermScreen() { vterm_free(vt_); }

void VtermScreen::feed(std::string_view bytes)
{
    std::string utf8;
    for (char byte : bytes) {
        unsigned char b = static_cast<unsigned char>(byte);
        append_utf8(utf8, b < 0x80 ? char32_t(b) : kCp437High[b - 0x80]);
    }
    vterm_input_write(vt_, utf8.data(), utf8.size());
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

}  // namespace kelmo::test
