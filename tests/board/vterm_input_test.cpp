// What reaches libvterm: sequences that would crash or wedge it broken
// off, the rest as sent, however the bytes are cut.
#include "board/vterm_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/charset.h"
#include "tests/support/vterm_screen.h"

namespace kelmo {
namespace {

TEST(VtermInput, SequencesTooLongForLibvtermAreDroppedAndTheRestShown)
{
    const std::string sixteen(16, ';');
    struct Case {
        const char *name;
        std::string bytes;
        std::string row1;  // what row 1 shows after
        bool bold;         // the "x" drawn after the bytes
    };
    const std::vector<Case> cases = {
        {"16 separators", "a\x1b[" + sixteen + "Hb", "ab", false},
        {"40 sub-parameters in an SGR", "a\x1b[1" + std::string(40, ':') + "mb", "ab", false},
        {"a control between ESC and [", "a\x1b\x07[" + sixteen + "mb", "ab", false},
        {"a control inside the CSI", "a\x1b[1;\x07" + sixteen + "mb", "ab", false},
        {"an intermediate before the [", "a\x1b([" + sixteen + "mb", "ab", false},
        {"dropped up to its final byte only", "\x1b[" + sixteen + "1;2;3Hab\x1b[1m", "ab", true},
        {"a new sequence ends the dropping", "\x1b[" + sixteen + "\x1b[1mab", "ab", true},
        {"15 separators are the sequence as sent", "\x1b[" + std::string(15, ';') + "1mab", "ab", true},
    };
    for (const Case &c : cases) {
        for (size_t piece : {c.bytes.size(), size_t(1), size_t(3)}) {
            test::VtermScreen screen;
            for (size_t at = 0; at < c.bytes.size(); at += piece)
                screen.feed(std::string_view(c.bytes).substr(at, piece));
            screen.feed("x");
            EXPECT_EQ(screen.row_text(1), c.row1 + "x") << c.name << " in pieces of " << piece;
            EXPECT_EQ(screen.bold(int(c.row1.size()) + 1, 1), c.bold) << c.name;
        }
    }
}

// REP (CSI n b) draws the last glyph again; libvterm loops for ever when
// that glyph is none or takes no cell.  Bytes are UTF-8, as for a UTF-8
// caller's terminal.
TEST(VtermInput, ARepeatOnlyFollowsAGlyphThatTakesACellAndIsBounded)
{
    struct Case {
        const char *name;
        std::string bytes;
        std::string row1;  // what row 1 shows after
    };
    const std::vector<Case> cases = {
        {"after a glyph", "ab\x1b[3b", "abbbb"},
        {"its count left out", "a\x1b[b", "aa"},
        {"before any glyph", "\x1b[b", ""},
        {"after a title only", "\x1b]0;title\x07\x1b[5b", ""},
        {"after a title with a line end in it", "\x1b]0;ti\ntle\x07\x1b[5b", ""},
        {"after a device control string", "\x1bPq\x07\x1b[5b", ""},
        {"after a character set chosen", "\x1b(0\x1b[5b\x1b(B", ""},
        {"after an escape holding UTF-8 and a letter", "\x1b\xc3\xa9" "a\x1b[5b", ""},
        {"after an escape holding DEL and a letter", "\x1b\x7f" "a\x1b[5b", ""},
        {"after a combining mark alone", "\xcc\x81\x1b[5b", "\xcc\x81"},
        {"after a C1 control in UTF-8", "\xc2\x85\x1b[5b", "\xc2\x85"},
        {"after a box-drawing line", "\xe2\x94\x80\x1b[2b", "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"},
        {"after an escape whose intermediate leads into a CSI", "\x1b'[5b", ""},
        {"after an escape whose intermediate leads into a title", "\x1b(]0;x\x07\x1b[5b", ""},
        {"a private one is not a repeat", "a\x1b[>5b", "a"},
        {"a huge count fills the row", "a\x1b[2147483647b", std::string(80, 'a')},
        {"a count too big for any number", "a\x1b[" + std::string(40, '9') + "b", std::string(80, 'a')},
        {"after a CSI left by a byte it cannot hold", "a\x1b[1\xc3" "b\x1b[2b", "abbb"},
    };
    for (const Case &c : cases) {
        for (size_t piece : {c.bytes.size(), size_t(1), size_t(3)}) {
            test::VtermScreen screen;
            for (size_t at = 0; at < c.bytes.size(); at += piece)
                screen.feed_utf8(std::string_view(c.bytes).substr(at, piece));
            screen.feed("\x1b[2Hx");
            EXPECT_EQ(screen.row_text(1), c.row1) << c.name << " in pieces of " << piece;
            EXPECT_EQ(screen.row_text(2), "x") << c.name << " in pieces of " << piece;
        }
    }
}

// libvterm reads ASCII that follows a UTF-8 character in one write as
// UTF-8, not in the line-drawing set chosen.
TEST(VtermInput, TheLineDrawingSetHoldsHoweverTheBytesAreCut)
{
    const std::string bytes = "\x1b(0q\xc3\xbcqx\x1b(Bq";
    for (size_t piece : {bytes.size(), size_t(1), size_t(5)}) {
        test::VtermScreen screen;
        for (size_t at = 0; at < bytes.size(); at += piece)
            screen.feed_utf8(std::string_view(bytes).substr(at, piece));
        EXPECT_EQ(screen.row_text(1), "\u2500\u00fc\u2500\u2502q") << "in pieces of " << piece;
    }
}

// Every glyph the table names is drawn by libvterm in a cell or two, so a
// repeat after it ends; and every PC glyph is one of them.
TEST(VtermInput, TheGlyphsARepeatMayFollowTakeACell)
{
    test::VtermScreen screen(80, 2);
    for (char32_t code = 0x20; code <= 0xFFFF; ++code) {
        if (!VtermInput::takes_a_cell(code)) continue;
        std::string bytes = "\x1b[H";
        append_utf8(bytes, code);
        screen.feed_utf8(bytes + "\x1b[b");
        const int width = screen.cursor().column - 1;
        ASSERT_TRUE(width == 2 || width == 4) << "U+" << std::hex << uint32_t(code) << " took "
                                                << width << " columns with its repeat";
    }
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const char32_t code = [&] {
            const std::string utf8 = cp437_to_utf8(std::string(1, char(byte)));
            char32_t c = static_cast<unsigned char>(utf8[0]) & (utf8.size() == 2 ? 0x1F : 0x0F);
            for (size_t n = 1; n < utf8.size(); ++n) c = (c << 6) | (static_cast<unsigned char>(utf8[n]) & 0x3F);
            return c;
        }();
        EXPECT_TRUE(VtermInput::takes_a_cell(code)) << "PC byte " << std::hex << byte;
    }
}

}  // namespace
}  // namespace kelmo
