// A web line's first bytes as the web front reads them for a resume
// token: the first byte seeds the cut, the rest is what the node sends.
#include <cstdint>
#include <string>
#include <string_view>

#include "board/net/resume_head.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Outcome {
    std::string token;
    std::string bytes;
    bool operator==(const Outcome &) const = default;
};

Outcome read(const std::vector<std::string_view> &pieces)
{
    kelmo::ResumeHeadReader reader;
    Outcome o;
    for (std::string_view p : pieces) {
        auto taken = reader.push(p);
        FUZZ_CHECK(taken.token.empty() || o.token.empty());
        o.token += taken.token;
        o.bytes += taken.bytes;
    }
    o.bytes += reader.finish();
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto run = kelmo::fuzz::cut_by_first_byte(data, size, read);
    if (!run) return 0;
    const auto &[input, whole] = *run;
    // A token only from a head at the very start; every other byte is
    // screen, in order, nothing lost.
    if (whole.token.empty()) {
        FUZZ_CHECK(whole.bytes == input);
    } else {
        FUZZ_CHECK(kelmo::token_form(whole.token));
        FUZZ_CHECK(kelmo::resume_head(whole.token) + whole.bytes == input);
    }
    // A head the node sends is always read off, whatever follows it.
    const std::string token = "0123456789abcdef0123456789abcdef";
    const Outcome headed = read({kelmo::resume_head(token) + std::string(input)});
    FUZZ_CHECK(headed.token == token && headed.bytes == input);
    return 0;
}
