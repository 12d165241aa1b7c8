/* The boundary between the board host and a plug-in module.
 *
 * A module is a shared object that exports one C function, named by
 * KELMO_MODULE_ENTRY_NAME, of type KelmoModuleEntry.  The host calls it once
 * per start with a table of host services and the data block; the module
 * calls back only through that table.  Both sides are plain C types so that
 * a module built by another compiler can be loaded.
 *
 * Every service returns a KelmoStatus.  KELMO_CALLER_GONE tells the module
 * that the session is over (the caller hung up, or the host failed): the
 * module's binding then ends the module as host_exit does.
 */
#ifndef KELMO_HOST_HOST_ABI_H
#define KELMO_HOST_HOST_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The major version changes when the table changes in a way an older
 * module cannot live with (an entry moved, removed or changed); a module
 * refuses a host of another major version.  The minor version grows when
 * services are only added at the end: a module built for an older minor
 * version still runs, and one built for a newer minor version can tell
 * from the table's size which services this host has. */
#define KELMO_HOST_ABI_MAJOR 2u
#define KELMO_HOST_ABI_MINOR 0u

#define KELMO_MODULE_ENTRY_NAME "kelmo_module_entry"

/* Entries of the data block. */
#define KELMO_DATA_BLOCK_ENTRIES 36
#define KELMO_DATA_USER_RECORD 0
#define KELMO_DATA_SETTINGS_DIR 14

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

/* data_block has KELMO_DATA_BLOCK_ENTRIES entries; argc and argv are handed
 * on and ignored by this project's modules.  Returns KELMO_ENTRY_DONE after
 * the module ran, or KELMO_ENTRY_UNKNOWN_VERSION, having run nothing, when
 * services->abi_major is not the module's, or the table is smaller than
 * the one the module was built for (an older host lacking its services). */
typedef int32_t (*KelmoModuleEntry)(const KelmoHostServices *services,
                                    void *const *data_block, int32_t argc,
                                    char **argv);

#ifdef __cplusplus
}
#endif

#endif
