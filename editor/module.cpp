#include "editor/choice_screen.h"
#include "host/host.h"

extern "C" __attribute__((visibility("default"))) int32_t kelmo_module_entry(
    const KelmoHostServices *services, void *const *data_block, int32_t, char **)
{
    return host_binding_run(services, data_block, run_choice_screen);
}
