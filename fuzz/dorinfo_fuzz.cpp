// The DORINFOn.DEF reader over fuzzed text; see drop_file_fuzz.h.
#include "fuzz/drop_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kelmo::fuzz::check_drop_format(kelmo::kDorinfoDef, "/bbs/node1/DORINFO1.DEF", data, size);
}
