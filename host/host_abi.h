/* The boundary between the board host and a plug-in module.
 *
 * A module is a shared object that exports one C function, named by
 * KELMO_MODULE_ENTRY_NAME, of type KelmoModuleEntry.  The host calls it once
 * per start with a table of host services and the data block; the module
 * calls back only through that table.  Both sides are plain C types so that
 * a module built by another compiler can be loaded: this header is all a
 * module in C (C99 or later) needs, installed as <kelmo/host_abi.h>.
 *
 * Every service returns a KelmoStatus.  KELMO_CALLER_GONE tells the module
 * that the session is over (the caller hung up, or the host failed): the
 * module returns from its entry as soon as it can (the C++ binding, host.h,
 * ends it at once, as host_exit does).
 *
 * Versions.  Within one major version a module may rely on:
 *   - the entry's name and type, and what its results mean;
 *   - every service's place in the table, its arguments and its meaning,
 *     and the status codes;
 *   - the data block's entries KELMO_DATA_USER_RECORD and
 *     KELMO_DATA_SETTINGS_DIR, and the caller's record's layout below
 *     (every other entry is null and reserved);
 *   - the table never shrinking: a newer minor version only adds services
 *     at the end, and its size says how far the table reaches.
 * The major version changes when any of that changes; a module refuses a
 * host of another major version.  A module refuses a table smaller than
 * the one it was built with (an older host lacking its services), or,
 * built with a newer minor version, tests the size before calling a
 * service past an older table's end (KELMO_HOST_HAS).  Beyond the table's
 * size there is nothing a module may read.
 */
#ifndef KELMO_HOST_HOST_ABI_H
#define KELMO_HOST_HOST_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* See "Versions" above. */
#define KELMO_HOST_ABI_MAJOR 2u
#define KELMO_HOST_ABI_MINOR 0u

#define KELMO_MODULE_ENTRY_NAME "kelmo_module_entry"

/* Entries of the data block. */
#define KELMO_DATA_BLOCK_ENTRIES 36
#define KELMO_DATA_USER_RECORD 0
#define KELMO_DATA_SETTINGS_DIR 14

/* The caller's record, entry KELMO_DATA_USER_RECORD: bytes read by offset,
 * never through a struct, so that padding and byte order cannot shift a
 * field.  The name is zero-terminated text of at most 35 bytes; the flags
 * are a 32-bit little-endian word. */
#define KELMO_USER_RECORD_SIZE 1024
#define KELMO_USER_NAME_OFFSET 4
#define KELMO_USER_NAME_FIELD 36
#define KELMO_USER_FLAGS_OFFSET 608

/* The settings directory, entry KELMO_DATA_SETTINGS_DIR: zero-terminated
 * text ending in '/'. */

/* Handler kinds for install_handler. */
#define KELMO_HANDLER_LOCAL_KEY 6

typedef int32_t KelmoStatus;
#define KELMO_GO_ON 0
#define KELMO_CALLER_GONE 1

/* Results of the module entry. */
#define KELMO_ENTRY_DONE 0
#define KELMO_ENTRY_UNKNOWN_VERSION (-1)

/* A local-console key handler: returns 1 when it keeps the key, else 0. */
typedef int16_t (*KelmoKeyHandler)(void *context, uint16_t key);

typedef struct KelmoHostServices {
    uint16_t abi_major;   /* KELMO_HOST_ABI_MAJOR of the host */
    uint16_t abi_minor;   /* KELMO_HOST_ABI_MINOR of the host */
    uint32_t size;        /* sizeof(KelmoHostServices) as the host built it */
    void *host;           /* handed back as the first argument of every call */

    /* bytes for the caller, already formatted */
    KelmoStatus (*print)(void *host, const char *bytes, uint32_t length);
    /* next waiting input character (a signed byte), or 0, without blocking */
    KelmoStatus (*poll_key)(void *host, int8_t *key);
    KelmoStatus (*delay)(void *host, uint32_t milliseconds);
    KelmoStatus (*goto_xy)(void *host, int16_t column, int16_t row);
    KelmoStatus (*clear_eol)(void *host);
    /* at most size characters and a terminator into buffer; "" when absent */
    KelmoStatus (*read_ini)(void *host, const char *path, const char *key,
                            char *buffer, int16_t size);
    KelmoStatus (*write_ini)(void *host, const char *path, const char *key,
                             const char *value);
    KelmoStatus (*menu_function)(void *host, int16_t number,
                                 const char *option);
    /* the host keeps the handler until the module's run ends */
    KelmoStatus (*install_handler)(void *host, int16_t kind,
                                   KelmoKeyHandler handler, void *context);
    KelmoStatus (*show_begin)(void *host);
    KelmoStatus (*show_file)(void *host, const char *name, const char *text);
    KelmoStatus (*show_end)(void *host);
} KelmoHostServices;

/* Whether the table reaches as far as service (a member's name), for a
 * module built with a newer minor version than its host's. */
#define KELMO_HOST_HAS(services, service)                                    \
    ((services)->size >= offsetof(KelmoHostServices, service) +             \
                             sizeof((services)->service))

/* Whether a module built with this header can run under services: the same
 * major version, and every service this header knows. */
static inline int kelmo_host_usable(const KelmoHostServices *services)
{
    return services != 0 && services->abi_major == KELMO_HOST_ABI_MAJOR &&
           services->size >= sizeof(KelmoHostServices);
}

/* data_block has KELMO_DATA_BLOCK_ENTRIES entries; argc and argv are handed
 * on and ignored by this project's modules.  Returns KELMO_ENTRY_DONE after
 * the module ran, or KELMO_ENTRY_UNKNOWN_VERSION, having run nothing, when
 * services->abi_major is not the module's, or the table is smaller than
 * the one the module was built for (an older host lacking its services):
 * kelmo_host_usable() false. */
typedef int32_t (*KelmoModuleEntry)(const KelmoHostServices *services,
                                    void *const *data_block, int32_t argc,
                                    char **argv);

#ifdef __cplusplus
}
#endif

#endif
