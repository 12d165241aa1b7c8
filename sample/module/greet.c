/* GREET: a module that greets the caller by name and waits for a key.
 *
 * Built against the installed boundary alone:
 *     cc -shared -fPIC -o GREET.so greet.c $(pkg-config --cflags kelmo-module)
 * and run by the board as any module: bbs-host ... --modules DIR GREET */
#include <string.h>

#include <kelmo/host_abi.h>

/* Sends text; false once the caller is gone. */
static int say(const KelmoHostServices *host, const char *text)
{
    return host->print(host->host, text, (uint32_t)strlen(text)) == KELMO_GO_ON;
}

/* Waits for a key, polling every 10 ms while the host keeps the caller. */
static void wait_for_key(const KelmoHostServices *host)
{
    int8_t key = 0;
    while (host->poll_key(host->host, &key) == KELMO_GO_ON && key == 0)
        if (host->delay(host->host, 10) != KELMO_GO_ON) return;
}

__attribute__((visibility("default"))) int32_t kelmo_module_entry(
    const KelmoHostServices *host, void *const *data_block, int32_t argc,
    char **argv)
{
    (void)argc;
    (void)argv;
    if (!kelmo_host_usable(host)) return KELMO_ENTRY_UNKNOWN_VERSION;
    const unsigned char *record = data_block[KELMO_DATA_USER_RECORD];
    const char *name = (const char *)record + KELMO_USER_NAME_OFFSET;
    if (say(host, "\x1b[2J\x1b[H\r\nHello, ") && say(host, name) &&
        say(host, "! Press any key.\r\n"))
        wait_for_key(host);
    return KELMO_ENTRY_DONE;
}
