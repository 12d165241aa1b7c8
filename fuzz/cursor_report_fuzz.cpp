// The cursor report filter in any split: the same keys and the same
// report as when pushed whole, and every byte accounted for (keys plus
// the report's own bytes are what came).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/link/cursor_report.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Outcome {
    std::string keys;
    std::optional<kelmo::CursorReport> report;
};

template <class Pieces>
Outcome pushed(const Pieces &pieces)
{
    kelmo::CursorReportFilter filter;
    Outcome out;
    for (std::string_view piece : pieces) {
        auto result = filter.push(piece);
        out.keys += result.keys;
        if (result.report) {
            FUZZ_CHECK(!out.report);  // one report at most
            out.report = result.report;
        }
    }
    out.keys += filter.flush();
    FUZZ_CHECK(!filter.holding());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const uint32_t seed = data[0];
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const Outcome whole = pushed(std::vector<std::string_view>{text});
    for (const auto &pieces : {kelmo::fuzz::bytes_of(text), kelmo::fuzz::pieces(text, seed)}) {
        const Outcome split = pushed(pieces);
        FUZZ_CHECK(split.keys == whole.keys && split.report == whole.report);
    }
    if (whole.report) {
        const std::string report = "\x1b[" + std::to_string(whole.report->row) + ";" +
                                   std::to_string(whole.report->column) + "R";
        FUZZ_CHECK(whole.keys.size() + report.size() <= text.size());
    } else {
        FUZZ_CHECK(whole.keys == text);
    }
    return 0;
}
