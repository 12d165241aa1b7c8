// The BBSDEV.DRP reader over fuzzed text; see drop_file_fuzz.h.  An
// accepted file also has every field in range and is UTF-8 throughout.
#include "fuzz/drop_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string name = "/bbs/node1/BBSDEV.DRP";
    const auto parsed = kelmo::kBbsdevDrp.parse(
        std::string_view(reinterpret_cast<const char *>(data), size), name);
    if (const kelmo::DropFile *d = parsed ? &*parsed : nullptr) {
        FUZZ_CHECK(d->comm_type == 0 ? d->handle == -1 : d->comm_type == 2 && d->handle >= 0);
        FUZZ_CHECK(d->handle_line == 3 && d->logoff_line == 11);
        FUZZ_CHECK(d->columns >= 1 && d->rows >= 1);
        FUZZ_CHECK(d->charset == "IBM437" || d->charset == "UTF-8");
        FUZZ_CHECK(d->emulation == 0 || d->emulation == 1 || d->emulation == 3);
        FUZZ_CHECK(d->node && *d->node >= 1 && *d->node <= 65535);
        FUZZ_CHECK(!d->handle_name.text.empty() && d->handle_name == d->real_name);
        FUZZ_CHECK(kelmo::escape_controls(d->handle_name.text) == d->handle_name.text);
    }
    return kelmo::fuzz::check_drop_format(kelmo::kBbsdevDrp, name, data, size, false);
}
