// The SSH front's frames on a relayed socket: the first byte seeds the cut,
// the rest is what the front sends the node.
#include <cstdint>
#include <string>
#include <string_view>

#include "board/net/relay_frames.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Outcome {
    std::string keys;
    std::pair<uint16_t, uint16_t> window;
    bool told;
    bool operator==(const Outcome &) const = default;
};

Outcome decode(const std::vector<std::string_view> &pieces)
{
    kelmo::RelayFrameDecoder decoder;
    Outcome o{};
    size_t given = 0;
    for (std::string_view p : pieces) {
        decoder.push(p, o.keys);
        given += p.size();
        FUZZ_CHECK(o.keys.size() <= given);
    }
    o.window = decoder.window();
    o.told = decoder.told();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto run = kelmo::fuzz::cut_by_first_byte(data, size, decode);
    if (!run) return 0;
    const auto &[input, whole] = *run;
    FUZZ_CHECK(whole.told || (whole.window == std::pair<uint16_t, uint16_t>{0, 0}));
    // Any bytes the front frames come out as they went in, untold.
    const Outcome framed = decode({kelmo::relay_frame_data(input)});
    FUZZ_CHECK(framed.keys == input && !framed.told);
    return 0;
}
