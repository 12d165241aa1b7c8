// A plug-in for host tests that speaks a later host interface only.
#include "host/host_abi.h"

extern "C" __attribute__((visibility("default"))) int32_t kelmo_module_entry(
    const KelmoHostServices *services, void *const *, int32_t, char **)
{
    if (services->abi_major != KELMO_HOST_ABI_MAJOR + 1) return KELMO_ENTRY_UNKNOWN_VERSION;
    services->print(services->host, "ran", 3);
    return KELMO_ENTRY_DONE;
}
