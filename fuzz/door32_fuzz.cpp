// The DOOR32.SYS reader over fuzzed text; see drop_file_fuzz.h.  An
// accepted file also has every field in range.
#include "fuzz/drop_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string name = "/bbs/node1/DOOR32.SYS";
    const auto parsed = kelmo::kDoor32Sys.parse(
        std::string_view(reinterpret_cast<const char *>(data), size), name);
    if (const kelmo::DropFile *d = parsed ? &*parsed : nullptr) {
        FUZZ_CHECK(d->comm_type == 0 || d->comm_type == 2);
        FUZZ_CHECK(d->handle >= -1 && d->handle_line == 2);
        FUZZ_CHECK(d->minutes_left >= 0 && d->minutes_left <= INT32_MAX);
        FUZZ_CHECK(d->emulation >= 0 && d->emulation <= 255);
        FUZZ_CHECK(d->node && *d->node >= 1 && *d->node <= 65535);
    }
    return kelmo::fuzz::check_drop_format(kelmo::kDoor32Sys, name, data, size);
}
