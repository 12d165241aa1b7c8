// host/ is the modules' side of the boundary with the board host, linked
// into each plug-in; the board host's own side is board/host_side.h.
// Installed as <kelmo/host.h>, with the library libkelmo-module.a.
//
// The host operations as a module calls them.  Each forwards to the table
// of host services that the module entry received (host_abi.h); none may be
// called outside a module run.
//
// When a service reports that the caller is gone, the operation ends the
// module as host_exit does, so module code never tests a host result.
#pragma once

#include <cstdint>

#include "host_abi.h"

// A 16-bit key: an ordinary character in the low byte (sign-widened), an
// extended key as its PC scan code in the high byte; 0 is no key.
typedef int16_t KeyCode;

typedef int16_t (*KeyHandler)(KeyCode key);

// Formats as by printf inside the module and sends the bytes to the caller.
// A result longer than 4095 bytes is cut there; "%s" alone is sent whole.
void host_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The next waiting input character (signed 8-bit), or 0 at once.
signed char host_poll_key();

// Returns after that many milliseconds; the host sleeps meanwhile.
void host_delay(int32_t milliseconds);

// Cursor to that column and row, 1-based, column first.
void host_goto_xy(int16_t column, int16_t row);

// Clears the line from the cursor on.
void host_clear_eol();

// Reads key from the settings file at path into buffer: at most size
// characters and a terminator; buffer is left empty for a missing key.
void host_read_ini(const char *path, const char *key, char *buffer,
                   int16_t size);

// Stores value under key in the settings file at path.
void host_write_ini(const char *path, const char *key, const char *value);

// Has the host perform a menu function for the caller; returns after it.
void host_menu_function(int16_t number, const char *option);

// Installs handler of kind (6: local-console keys) to be called in context,
// which must be host_module_context().
void host_install_handler(int16_t kind, KeyHandler handler, void *context);

// Bracket host_show_file; the host shows the named screen file.
void host_show_begin();
void host_show_file(const char *name, const char *text);
void host_show_end();

// Ends the module at once from any call depth; the host regains control
// with result 0.  Not for handlers: they run inside host code.
[[noreturn]] void host_exit();

// The module's data context for host_install_handler.
void *host_module_context();

// The data block entries as the host filled them.
const unsigned char *host_user_record();
const char *host_settings_dir();

// Runs main_routine as one module run under services: the body of every
// module entry.  Returns KELMO_ENTRY_UNKNOWN_VERSION without running it when
// the table's major version is not KELMO_HOST_ABI_MAJOR or the table lacks
// services the module was built with, else KELMO_ENTRY_DONE.
// Runs nest: a module may be entered again from inside a host call.
int32_t host_binding_run(const KelmoHostServices *services,
                         void *const *data_block, void (*main_routine)());
