// The DOOR.SYS (both forms) reader over fuzzed text; see drop_file_fuzz.h.
#include "fuzz/drop_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return kelmo::fuzz::check_drop_format(kelmo::kDoorSys, "/bbs/node1/DOOR.SYS", data, size);
}
