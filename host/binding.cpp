#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"

namespace {

// One run of a module.  It lives in host_binding_run's frame, which is
// where host_exit jumps back to, so no host frame is ever unwound.
struct ModuleRun {
    const KelmoHostServices *services;
    void *const *data_block;
    std::jmp_buf exit_point;
    KeyHandler key_handler;
};

ModuleRun *current_run = nullptr;

const KelmoHostServices &services()
{
    if (current_run == nullptr) std::abort();
    return *current_run->services;
}

void *host() { return services().host; }

void check(KelmoStatus status)
{
    if (status != KELMO_GO_ON) host_exit();
}

void send(const char *bytes, size_t length)
{
    check(services().print(host(), bytes, static_cast<uint32_t>(length)));
}

int16_t key_trampoline(void *context, uint16_t key)
{
    ModuleRun *run = static_cast<ModuleRun *>(context);
    if (run->key_handler == nullptr) return 0;
    ModuleRun *interrupted = current_run;
    current_run = run;
    int16_t kept = run->key_handler(static_cast<KeyCode>(key));
    current_run = interrupted;
    return kept;
}

}  // namespace

void host_print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    if (std::strcmp(format, "%s") == 0) {
        const char *text = va_arg(args, const char *);
        va_end(args);
        send(text, std::strlen(text));
        return;
    }
    char buffer[4096];
    int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (length <= 0) return;
    if (length >= static_cast<int>(sizeof buffer)) length = sizeof buffer - 1;
    send(buffer, static_cast<size_t>(length));
}

signed char host_poll_key()
{
    int8_t key = 0;
    check(services().poll_key(host(), &key));
    return key;
}

void host_delay(int32_t milliseconds)
{
    uint32_t ms = milliseconds < 0 ? 0 : static_cast<uint32_t>(milliseconds);
    check(services().delay(host(), ms));
}

void host_goto_xy(int16_t column, int16_t row)
{
    check(services().goto_xy(host(), column, row));
}

void host_clear_eol() { check(services().clear_eol(host())); }

void host_read_ini(const char *path, const char *key, char *buffer,
                   int16_t size)
{
    check(services().read_ini(host(), path, key, buffer, size));
}

void host_write_ini(const char *path, const char *key, const char *value)
{
    check(services().write_ini(host(), path, key, value));
}

void host_menu_function(int16_t number, const char *option)
{
    check(services().menu_function(host(), number, option));
}

void host_install_handler(int16_t kind, KeyHandler handler, void *context)
{
    ModuleRun *run = static_cast<ModuleRun *>(context);
    run->key_handler = handler;
    check(services().install_handler(host(), kind, key_trampoline, run));
}

void host_show_begin() { check(services().show_begin(host())); }

void host_show_file(const char *name, const char *text)
{
    check(services().show_file(host(), name, text));
}

void host_show_end() { check(services().show_end(host())); }

void host_exit()
{
    if (current_run == nullptr) std::abort();
    std::longjmp(current_run->exit_point, 1);
}

void *host_module_context() { return current_run; }

const unsigned char *host_user_record()
{
    return static_cast<const unsigned char *>(
        current_run->data_block[KELMO_DATA_USER_RECORD]);
}

const char *host_settings_dir()
{
    return static_cast<const char *>(
        current_run->data_block[KELMO_DATA_SETTINGS_DIR]);
}

int32_t host_binding_run(const KelmoHostServices *services,
                         void *const *data_block, void (*main_routine)())
{
    if (!kelmo_host_usable(services)) return KELMO_ENTRY_UNKNOWN_VERSION;
    ModuleRun *const outer = current_run;
    ModuleRun run{};
    run.services = services;
    run.data_block = data_block;
    current_run = &run;
    if (setjmp(run.exit_point) == 0) main_routine();
    current_run = outer;
    return KELMO_ENTRY_DONE;
}
