// A plug-in for host tests: echoes what the caller types, reports local
// keys its handler kept, tells on Ctrl-R how often this image of it has run,
// and leaves on 'q' (return) or 'x' (host_exit).
#include "host/host.h"

namespace {

KeyCode kept_key = 0;
int runs = 0;  // by this image: a fresh one starts from 0

int16_t keep_function_keys(KeyCode key)
{
    if (key != 0x3B00) return 0;
    kept_key = key;
    return 1;
}

void probe_main()
{
    host_install_handler(KELMO_HANDLER_LOCAL_KEY, keep_function_keys, host_module_context());
    for (;;) {
        char c = host_poll_key();
        if (kept_key != 0) {
            host_print("<local %04X>", static_cast<unsigned>(kept_key) & 0xFFFFu);
            kept_key = 0;
        }
        if (c == '\x12') {
            host_print("<run %d>", runs);
            continue;
        }
        if (c == 'q') return;
        if (c == 'x') host_exit();
        if (c != 0) host_print("%c", c);
        host_delay(1);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t kelmo_module_entry(
    const KelmoHostServices *services, void *const *data_block, int32_t, char **)
{
    ++runs;
    return host_binding_run(services, data_block, probe_main);
}
