// The host's side of the module boundary: a host implements HostSide and
// hands modules the C table that service_table builds over it.  The board
// host and the tests' recording host share this one adapter.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/host_abi.h"
#include "host/user_record.h"

namespace kelmo {

enum class Status { go_on, caller_gone };

class HostSide {
public:
    virtual ~HostSide() = default;
    virtual Status print(std::string_view bytes) = 0;
    virtual Status poll_key(char &key) = 0;
    virtual Status delay(uint32_t milliseconds) = 0;
    virtual Status goto_xy(int16_t column, int16_t row) = 0;
    virtual Status clear_eol() = 0;
    // buffer holds size + 1 bytes; fill it with at most size characters.
    virtual Status read_ini(const char *path, const char *key, char *buffer,
                            int16_t size) = 0;
    virtual Status write_ini(const char *path, const char *key,
                             const char *value) = 0;
    virtual Status menu_function(int16_t number, const char *option) = 0;
    virtual Status install_handler(int16_t kind, KelmoKeyHandler handler,
                                   void *context) = 0;
    virtual Status show_begin() = 0;
    virtual Status show_file(const char *name, const char *text) = 0;
    virtual Status show_end() = 0;
    // An exception escaped a service; the module is then told the caller is
    // gone, since no exception may cross into module code.
    virtual void service_failed(const char *what) = 0;
};

// Fills a record for the caller on line; false, the record untouched, when
// the name does not fit its field or holds a NUL (a module would read it
// cut short).
[[nodiscard]] bool user_record_fill(UserRecord &record, std::string_view name, uint32_t flags);

// A table whose every entry forwards to host; valid while host lives.
KelmoHostServices service_table(HostSide &host);

}  // namespace kelmo
