// The grid a screen copy keeps holds, cell for cell, what libvterm's own
// screen would: glyph, every attribute and both colours.
#include "board/console/screen_grid.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "board/charset.h"
#include "board/vterm_input.h"

namespace kelmo {
namespace {

// The type is compared whole, with its default-colour flags, so a default foreground differs from
// the same colour set explicitly. It also settles which part of the union may be read below.
bool same_colour(const VTermColor &a, const VTermColor &b)
{
    if (a.type != b.type) return false;
    if (VTERM_COLOR_IS_INDEXED(&a)) return a.indexed.idx == b.indexed.idx;
    return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
}

// A terminal with libvterm's screen and one with the grid, fed alike.
struct Pair {
    // Members are built in the order they stand, so both terminals exist before the screen and the
    // inputs that take them. The grid waits for the constructor body, when UTF-8 is already
    // switched on.
    VTerm *theirs = vterm_new(25, 80);
    VTerm *ours = vterm_new(25, 80);
    VTermScreen *screen = vterm_obtain_screen(theirs);
    VtermInput to_theirs{theirs}, to_ours{ours};
    std::unique_ptr<ScreenGrid> grid;
    Pair()
    {
        vterm_set_utf8(theirs, 1);
        vterm_set_utf8(ours, 1);
        vterm_screen_reset(screen, 1);
        grid = std::make_unique<ScreenGrid>(ours, 80, 25);
    }
    ~Pair()
    {
        // The grid was built on ours, so it goes before ours is freed; left to itself, the member
        // would be destroyed only after this body has run.
        grid.reset();
        vterm_free(theirs);
        vterm_free(ours);
    }
    void feed(std::string_view cp437)
    {
        // Each piece is converted whole, and a CP437 glyph is one byte, so a split never falls
        // inside a UTF-8 character. It can fall inside an escape sequence, which both terminals
        // must then carry over to the next feed.
        const std::string utf8 = cp437_to_utf8(cp437);
        to_theirs.write(utf8);
        to_ours.write(utf8);
    }
    // The first cell that differs, or empty.
    std::string difference() const
    {
        for (int row = 0; row < 25; ++row)
            for (int column = 0; column < 80; ++column) {
                VTermScreenCell want;
                vterm_screen_get_cell(screen, VTermPos{row, column}, &want);
                const ScreenGrid::Cell got = grid->cell(row, column);
                const int attrs = (want.attrs.bold ? ScreenGrid::kBold : 0) |
                                  (want.attrs.italic ? ScreenGrid::kItalic : 0) |
                                  (want.attrs.blink ? ScreenGrid::kBlink : 0) |
                                  (want.attrs.reverse ? ScreenGrid::kReverse : 0) |
                                  (want.attrs.strike ? ScreenGrid::kStrike : 0);
                // libvterm marks the second column of a wide glyph with -1 in chars[0], where the
                // grid's code is 0xFFFF.
                const uint32_t code = want.chars[0] == uint32_t(-1) ? 0xFFFF : want.chars[0];
                // The mask drops the protected bit, which libvterm's cell does not report, and
                // whatever lies above the five low bits. Underline is compared by itself as it has
                // several styles. The message gives only the glyphs, so equal codes in it point to
                // an attribute or a colour.
                if (code != got.code || attrs != (got.attrs & ~ScreenGrid::kProtected & 31) ||
                    int(want.attrs.underline) != got.underline() || !same_colour(want.fg, got.fg) ||
                    !same_colour(want.bg, got.bg))
                    return "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1) +
                           ": U+" + std::to_string(code) + " became U+" + std::to_string(got.code);
            }
        return "";
    }
};

std::string random_stream(std::mt19937 &random)
{
    // Some literals are split after \x1b because a following 7, 8, D, E or c would count as a hex
    // digit of the escape.
    const std::vector<std::string> sequences = {
        "\r\n", "\n", "\r", "\b", "\t", "\x1b[m", "\x1b[1;4;5;7;9;3m", "\x1b[21m", "\x1b[4:3m",
        "\x1b[22;24;25;27;29;23m", "\x1b[31;44m", "\x1b[38;5;123;48;2;1;2;3m", "\x1b[91;105m",
        "\x1b[39;49m", "\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[1J", "\x1b[2J", "\x1b[5X",
        "\x1b[3@", "\x1b[2P", "\x1b[2L", "\x1b[3M", "\x1b[2S", "\x1b[T", "\x1bM", "\x1b" "D",
        "\x1b" "E", "\x1b[5;15r", "\x1b[r", "\x1b[?6h", "\x1b[?6l", "\x1b[?7l", "\x1b[?7h",
        "\x1b[?5h", "\x1b[?5l", "\x1b[1\"q", "\x1b[0\"q", "\x1b[?2J", "\x1b[?1K", "\x1b" "7",
        "\x1b" "8", "\x1b[s", "\x1b[u", "\x1b[?1049h", "\x1b[?1049l", "\x1b[?47h", "\x1b" "#6",
        "\x1b" "#3", "\x1b" "#5", "\x1b(0lqk\x1b(B", "\x0e", "\x0f", "\x1b" "c", "\x1b[4h",
        "\x1b[4l", "\x1b[20h", "\x1b[20l", "\x1bH", "\x1b[3g", "\x1b[2;5H", "\x1b[25;80H",
        "\x1b[10G", "\x1b[3d", "\x1b[2A", "\x1b[3B", "\x1b[4C", "\x1b[5D", "\x1b[2E", "\x1b[F"};
    std::string out;
    for (int n = 0; n < 400; ++n) {
        if (random() % 3 == 0) {
            out += sequences[random() % sequences.size()];
        } else {
            // Widths up to 90 pass the 80 columns, so text wraps and at the bottom scrolls. DEL is
            // swapped for x, and the range leaves out the control bytes, which come from the
            // sequences alone.
            const int width = std::uniform_int_distribution<>(1, 90)(random);
            for (int i = 0; i < width; ++i) {
                const int c = std::uniform_int_distribution<>(0x20, 0xFF)(random);
                out += static_cast<char>(c == 0x7F ? 'x' : c);
            }
        }
    }
    return out;
}

TEST(ScreenGrid, HoldsWhatLibvtermsScreenHoldsForAnyStream)
{
    // One generator with a fixed seed serves all the streams: they differ from each other, yet a
    // failing stream number can be run again with the same library.
    std::mt19937 random(7);
    for (int n = 0; n < 200; ++n) {
        Pair pair;
        const std::string stream = random_stream(random);
        if (const char *dump = std::getenv("KELMO_DUMP_STREAM"); dump && n == 0) std::ofstream(dump, std::ios::binary) << stream;
        // Comparing after each 97 bytes places a difference near the bytes that caused it. The
        // assertion stops there, since later cells would mostly repeat the same fault.
        for (size_t at = 0; at < stream.size(); at += 97) {
            pair.feed(std::string_view(stream).substr(at, 97));
            const std::string difference = pair.difference();
            ASSERT_EQ(difference, "") << "stream " << n << " after " << at + 97 << " bytes";
        }
    }
}

}  // namespace
}  // namespace kelmo
