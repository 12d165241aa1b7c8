// Cutting scrolled-away bytes out of a screen's copy, and the copy staying
// cell for cell what the caller's terminal shows.
#include "board/console/scroll_cuts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "board/console/screen_mirror.h"
#include "tests/support/vterm_screen.h"

namespace kelmo {
namespace {

std::string lines(int count, const std::string &line = "line\r\n")
{
    std::string out;
    for (int n = 0; n < count; ++n) out += line;
    return out;
}

TEST(ScrollCuts, CutsOnlyWhereAllDrawnBeforeHasScrolledAway)
{
    const std::string full80(80, 'w');
    struct Case {
        const char *name;
        std::string stream;
        long long at;  // -1: no cut
        std::string restore;
    };
    // 24 lines reach the bottom row and each one after scrolls one away:
    // after 60 lines the last cut with 25 scrolls after it is at line 36's
    // CR (scrolls 11 to 36).
    const long long after35 = 35 * 6 + 5;
    const std::vector<Case> cases = {
        {"too few scrolls", lines(48), -1, ""},
        {"plain lines", lines(60), after35, "\x18\x1b[He\x1b[0m\x1b[25;1H"},
        {"the pen since its last reset", "\x1b[1m\x1b[0;33m\x1b[44m" + lines(60), 16 + after35,
         "\x18\x1b[He\x1b[0;33m\x1b[44m\x1b[25;1H"},
        {"the cursor hidden", "\x1b[?25l" + lines(60), 6 + after35,
         "\x18\x1b[He\x1b[0m\x1b[?25l\x1b[25;1H"},
        {"placed by CUP", "\x1b[25;1H" + lines(26) + "\x1b[25;7H" + lines(25, "x\n"), 7 + 26 * 6 + 7,
         "\x18\x1b[He\x1b[0m\x1b[25;7H"},
        {"a screen erased counts as scrolled", lines(3) + "\x1b[2J\x1b[1;1Hx", 18,
         "\x18\x1b[He\x1b[0m\x1b[4;1H"},
        {"a scroll region stops all cutting", "\x1b[5;20r" + lines(60), -1, ""},
        {"inserted lines stop all cutting", "\x1b[L" + lines(60), -1, ""},
        {"a saved cursor stops all cutting", "\x1b" "7" + lines(60), -1, ""},
        {"a character set shift stops all cutting", "\x0e" + lines(60), -1, ""},
        {"a cursor moved unseen is not cut after", "\x1b[3A" + lines(60), -1, ""},
        // A full row at the bottom leaves the next glyph to wrap, which LF
        // at the bottom does not undo: no cut after those LFs.
        {"a pending wrap at the bottom", lines(24) + full80 + lines(26, "\n"), 24 * 6,
         "\x18\x1b[He\x1b[0m\x1b[25;1H"},
        {"the last glyph a PC one", lines(59) + "\xdb\r\n", 35 * 6 + 5, "\x18\x1b[He\x1b[0m\x1b[25;1H"},
        {"no glyph yet", lines(60, "\r\n"), 35 * 2 + 1, "\x18\x1b[0m\x1b[25;1H"},
        {"a repeated glyph stops all cutting", "x\x1b[3b" + lines(60), -1, ""},
    };
    for (const Case &c : cases) {
        for (size_t piece : {c.stream.size(), size_t(1), size_t(7)}) {
            ScrollCuts cuts(80, 25, 0);
            for (size_t at = 0; at < c.stream.size(); at += piece)
                cuts.push(std::string_view(c.stream).substr(at, piece));
            const auto cut = cuts.latest(0);
            if (c.at < 0) {
                EXPECT_FALSE(cut) << c.name << ", cut at " << cut->at;
                continue;
            }
            ASSERT_TRUE(cut) << c.name;
            EXPECT_EQ(cut->at, uint64_t(c.at)) << c.name << " in pieces of " << piece;
            EXPECT_EQ(cut->restore, c.restore) << c.name;
            EXPECT_FALSE(cuts.latest(0)) << c.name << ": a cut is given once";
        }
    }
}

// A random stream of what screens send: text of every width around a row's,
// high glyphs, line ends, pens, places, erasing, moves, now and then a
// sequence no cut may pass.
std::string random_screen(std::mt19937 &random, int pieces)
{
    const std::vector<std::string> sequences = {
        "\r\n", "\n", "\r", "\n\r", "\x1b[0m", "\x1b[1;33m", "\x1b[44m", "\x1b[0;1;37;41m",
        "\x1b[m", "\x1b[38;5;200m", "\x1b[;32m", "\x1b[7m", "\x1b[H", "\x1b[5H", "\x1b[;10H",
        "\x1b[K", "\x1b[2J", "\x1b[J", "\x1b[3A", "\x1b[C", "\x1b[5G", "\b", "\t", "\x07",
        "\x1b[?25l", "\x1b[?25h", "\x1b[?7h", "\x1b[2@", "\x1b[3P", "\x1b[4X"};
    const std::vector<std::string> rare = {"\x1b[3;20r", "\x1b" "7", "\x1b[s", "\x1b[?6h",
                                           "\x1b[L", "\x0e", "\x1b[?7l", "\x1b[2S", "\x1b[3b"};
    const std::vector<int> widths = {1, 2, 5, 40, 78, 79, 80, 81, 159, 160, 161};
    std::string out;
    for (int n = 0; n < pieces; ++n) {
        const int kind = std::uniform_int_distribution<>(0, 199)(random);
        if (kind == 0) {
            out += rare[random() % rare.size()];
        } else if (kind < 60) {
            const int width = widths[random() % widths.size()];
            for (int i = 0; i < width; ++i) {
                const int c = std::uniform_int_distribution<>(0x20, 0xFE)(random);
                out += static_cast<char>(c == 0x7F ? 'x' : c);
            }
        } else if (kind < 80) {
            out += "\x1b[" + std::to_string(random() % 30) + ";" + std::to_string(random() % 90) + "H";
        } else if (kind < 90) {
            out += lines(std::uniform_int_distribution<>(1, 40)(random), "scroll\r\n");
        } else {
            out += sequences[random() % sequences.size()];
        }
    }
    return out;
}

// The copy shows what a terminal fed every byte shows; then the same glyphs
// typed after both land alike, so the cursor, a pending wrap and the pen
// came through too.
void expect_same_screen(ScreenMirror &mirror, const std::string &stream, const std::string &name)
{
    const std::string after = "PQ\r\nR";
    mirror.feed(after);
    test::VtermScreen want, got;
    want.feed(stream + after);
    got.feed(mirror.redraw());
    EXPECT_EQ(test::screen_difference(want, got, want.rows()), "") << name;
    EXPECT_EQ(got.cursor(), want.cursor()) << name;
}

TEST(ScreenMirror, SkippingWhatScrolledAwayKeepsEveryCell)
{
    std::mt19937 random(20261225);
    int streams_cut = 0;
    for (int n = 0; n < 150; ++n) {
        const std::string stream = random_screen(random, 300);
        ScrollCuts alone(80, 25, 0);
        alone.push(stream);
        if (alone.latest(0)) ++streams_cut;
        ScreenMirror mirror(80, 25, 0);
        for (size_t at = 0; at < stream.size();) {
            const size_t piece = std::uniform_int_distribution<size_t>(1, 600)(random);
            mirror.feed(std::string_view(stream).substr(at, piece));
            at += piece;
            if (random() % 2) mirror.digest(std::uniform_int_distribution<size_t>(0, 300)(random));
        }
        expect_same_screen(mirror, stream, "stream " + std::to_string(n));
    }
    EXPECT_GT(streams_cut, 100) << "the streams must give cuts for this to show anything";
}

// A copy nobody read until the end holds only a bounded record (cut at the
// latest point everything before has scrolled away, or turned into an
// emulator when there is none), and then shows what a copy kept up from the
// first byte shows.
TEST(ScreenMirror, ACopyFirstReadLateShowsWhatOneKeptFromTheStartShows)
{
    std::mt19937 random(20270103);
    int skipped_as_a_record = 0;  // outgrew its bound, skipped to a cut, stayed a record
    for (int n = 0; n < 150; ++n) {
        const std::string stream = random_screen(random, 300);
        const size_t record = std::uniform_int_distribution<size_t>(0, 12000)(random);
        ScreenMirror late(80, 25, 0, record), early(80, 25, 0);
        early.ensure_copy();
        for (size_t at = 0; at < stream.size();) {
            const std::string_view piece =
                std::string_view(stream).substr(at, std::uniform_int_distribution<size_t>(1, 600)(random));
            late.feed(piece);
            early.feed(piece);
            early.digest(piece.size());
            at += piece.size();
        }
        if (!late.has_copy() && stream.size() > record) ++skipped_as_a_record;
        const std::string name = "stream " + std::to_string(n) + ", record " + std::to_string(record);
        EXPECT_EQ(late.redraw(), early.redraw()) << name;
        expect_same_screen(late, stream, name);
    }
    EXPECT_GT(skipped_as_a_record, 10) << "the streams must make records skip for this to show anything";
}

// A repeat of the last glyph just after a cut repeats the glyph drawn
// before it, which the copy skipped.
TEST(ScreenMirror, ARepeatJustAfterACutRepeatsTheGlyphBeforeIt)
{
    for (const std::string glyph : {"c", "\xb2"}) {
        const std::string stream = "ab" + glyph + "\r" + lines(60, "\n") + "\x1b[5b";
        ScreenMirror mirror(80, 25, 0);
        mirror.feed(stream);
        expect_same_screen(mirror, stream, "after " + glyph);
    }
}

TEST(ScreenMirror, ABigScrollingScreenIsSkippedWhileFedAndStaysExact)
{
    std::string stream = "\x1b[2J\x1b[1;1H";
    for (int n = 0; stream.size() < 3 * ScreenMirror::kMostKept; ++n)
        stream += "\x1b[1;3" + std::to_string(n % 8) + "m" + std::to_string(n) + " " +
                  std::string(n % 97, '\xb1') + "\x1b[0m\r\n";
    ScreenMirror mirror;
    for (size_t at = 0; at < stream.size(); at += 64 * 1024)
        mirror.feed(std::string_view(stream).substr(at, 64 * 1024));
    expect_same_screen(mirror, stream, "3 MiB of lines");
}

}  // namespace
}  // namespace kelmo
