// The SSH front's frames on a relayed socket: the caller's bytes come out
// whole and window changes are taken out, however the bytes are split.
#include <gtest/gtest.h>

#include <string>

#include "board/net/relay_frames.h"

namespace kelmo {
namespace {

TEST(RelayFrames, BytesComeOutAsSentAndWindowsAreTakenOutInAnyPieces)
{
    using namespace std::string_literals;
    // Expected window {0, 0} stands for "no window told", so a case that really sends a 0 by 0
    // window cannot be written in this table.
    struct Case {
        const char *what;
        std::string sent;
        std::string caller;
        std::pair<uint16_t, uint16_t> window;
    };
    // Frames are joined end to end as one socket would carry them. The last case is written by
    // hand: 0xFF and the Q after it both vanish, and b comes out as a caller's byte again.
    const Case cases[] = {
        {"plain bytes", relay_frame_data("hello\r"), "hello\r", {0, 0}},
        {"0xFF and NUL of the caller's", relay_frame_data("\xff\0\xff\xff x"s), "\xff\0\xff\xff x"s, {0, 0}},
        {"a window among keys", relay_frame_data("ab") + relay_frame_window(132, 43) + relay_frame_data("c"),
         "abc", {132, 43}},
        {"the latest window holds", relay_frame_window(80, 24) + relay_frame_window(300, 0xFFFF), "", {300, 0xFFFF}},
        {"a window of 0xFF bytes", relay_frame_window(0xFFFF, 0xFF) + "z", "z", {0xFFFF, 0xFF}},
        {"an unknown message is dropped", "a\xffQb"s, "ab", {0, 0}},
    };
    for (const Case &c : cases) {
        // Each split gets a new decoder, so a frame half read in one cannot leak into the next.
        // Pieces of 1 part 0xFF from what follows it. A case with empty sent would make the step 0
        // and never end.
        for (size_t piece : {c.sent.size(), size_t(1), size_t(3)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            RelayFrameDecoder decoder;
            std::string out;
            for (size_t at = 0; at < c.sent.size(); at += piece)
                decoder.push(std::string_view(c.sent).substr(at, piece), out);
            EXPECT_EQ(out, c.caller);
            EXPECT_EQ(decoder.window(), c.window);
            EXPECT_EQ(decoder.told(), (c.window != std::pair<uint16_t, uint16_t>{0, 0}));
        }
    }
}

}  // namespace
}  // namespace kelmo
