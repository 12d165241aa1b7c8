// What reaches libvterm: sequences that would crash it broken off, the
// rest as sent, however the bytes are cut.
#include "board/vterm_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace kelmo
