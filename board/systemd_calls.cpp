/*
 * Reaches libsystemd through function pointers looked up at run time. The first call to any of the
 * three public functions loads the library, and later calls share the result. Without it they
 * return false.
 */
#include "board/systemd_calls.h"

#include <dlfcn.h>
#include <sys/uio.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>

#include <vector>

namespace kelmo {
namespace {

struct Systemd {
    decltype(&sd_notify) notify = nullptr;
    decltype(&sd_journal_sendv) journal_sendv = nullptr;
};

// Loaded once per process, on first use; never unloaded.
const Systemd &systemd()
{
    static const Systemd loaded = [] {
        Systemd s;
        void *library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        // Both pointers stay null, and this outcome is kept too: a failed load is not tried again.
        if (library == nullptr) return s;
        s.notify = reinterpret_cast<decltype(&sd_notify)>(dlsym(library, "sd_notify"));
        s.journal_sendv = reinterpret_cast<decltype(&sd_journal_sendv)>(dlsym(library, "sd_journal_sendv"));
        return s;
    }();
    return loaded;
}

}  // namespace

bool load_systemd() { return systemd().notify != nullptr && systemd().journal_sendv != nullptr; }

bool systemd_notify(const char *state)
{
    // sd_notify gives 0 when no notification socket is set, so only a positive result counts as
    // sent.
    return systemd().notify != nullptr && systemd().notify(0, state) > 0;
}

bool systemd_journal_send(std::initializer_list<std::string_view> fields)
{
    if (systemd().journal_sendv == nullptr) return false;
    std::vector<iovec> entry;
    // iovec wants a non-const pointer; the text is not copied here.
    for (std::string_view f : fields) entry.push_back({const_cast<char *>(f.data()), f.size()});
    return systemd().journal_sendv(entry.data(), static_cast<int>(entry.size())) == 0;
}

}  // namespace kelmo
