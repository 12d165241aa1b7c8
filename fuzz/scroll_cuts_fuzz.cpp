// A copy of the screen that skips what has scrolled away, fed in pieces and
// digested a little at a time, ends exactly as one that draws every byte:
// the same redraw, cursor and pen, also after glyphs typed behind it; so
// does one read only at the end, kept till then as a bounded record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/console/screen_mirror.h"
#include "board/console/scroll_cuts.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint32_t seed = data[0];
    const std::string_view stream(reinterpret_cast<const char *>(data) + 1, size - 1);
    kelmo::ScreenMirror skipping(80, 25, 0), drawing(80, 25, kelmo::ScrollCuts::kNever);
    kelmo::ScreenMirror late(80, 25, 0, seed * 16);  // read only at the end
    size_t step = seed % 97;
    for (std::string_view piece : kelmo::fuzz::pieces(stream, seed, 300)) {
        late.feed(piece);
        skipping.feed(piece);
        skipping.digest(step);
        step = (step * 31 + 7) % 97;
    }
    drawing.feed(stream);
    const std::string after = "PQ\r\nR";
    skipping.feed(after);
    drawing.feed(after);
    late.feed(after);
    FUZZ_CHECK(skipping.redraw() == drawing.redraw());
    FUZZ_CHECK(late.redraw() == drawing.redraw());
    return 0;
}
