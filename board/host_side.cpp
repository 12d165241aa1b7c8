#include "board/host_side.h"

#include <cstring>
#include <exception>

namespace kelmo {
namespace {

HostSide &side(void *host) { return *static_cast<HostSide *>(host); }

// Runs one service and turns its outcome into the C status.
template <typename Call>
KelmoStatus guarded(void *host, Call call)
{
    try {
        return call(side(host)) == Status::go_on ? KELMO_GO_ON
                                                 : KELMO_CALLER_GONE;
    } catch (const std::exception &e) {
        side(host).service_failed(e.what());
    } catch (...) {
        side(host).service_failed("unknown failure");
    }
    return KELMO_CALLER_GONE;
}

}  // namespace

bool user_record_fill(UserRecord &record, std::string_view name, uint32_t flags)
{
    if (name.size() >= static_cast<size_t>(kUserNameField) || name.find('\0') != std::string_view::npos)
        return false;
    std::memset(record.bytes, 0, sizeof record.bytes);
    std::memcpy(record.bytes + kUserNameOffset, name.data(), name.size());
    unsigned char *p = record.bytes + kUserFlagsOffset;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(flags >> (8 * i));
    return true;
}

KelmoHostServices service_table(HostSide &host)
{
    KelmoHostServices t{};
    t.abi_major = KELMO_HOST_ABI_MAJOR;
    t.abi_minor = KELMO_HOST_ABI_MINOR;
    t.size = sizeof t;
    t.host = &host;
    t.print = [](void *h, const char *bytes, uint32_t length) {
        return guarded(h, [&](HostSide &s) {
            return s.print(std::string_view(bytes, length));
        });
    };
    t.poll_key = [](void *h, int8_t *key) {
        return guarded(h, [&](HostSide &s) {
            char c = 0;
            Status status = s.poll_key(c);
            *key = static_cast<int8_t>(c);
            return status;
        });
    };
    t.delay = [](void *h, uint32_t ms) {
        return guarded(h, [&](HostSide &s) { return s.delay(ms); });
    };
    t.goto_xy = [](void *h, int16_t column, int16_t row) {
        return guarded(h, [&](HostSide &s) { return s.goto_xy(column, row); });
    };
    t.clear_eol = [](void *h) {
        return guarded(h, [&](HostSide &s) { return s.clear_eol(); });
    };
    t.read_ini = [](void *h, const char *path, const char *key, char *buffer,
                    int16_t size) {
        return guarded(h, [&](HostSide &s) {
            return s.read_ini(path, key, buffer, size);
        });
    };
    t.write_ini = [](void *h, const char *path, const char *key,
                     const char *value) {
        return guarded(h, [&](HostSide &s) {
            return s.write_ini(path, key, value);
        });
    };
    t.menu_function = [](void *h, int16_t number, const char *option) {
        return guarded(h, [&](HostSide &s) {
            return s.menu_function(number, option);
        });
    };
    t.install_handler = [](void *h, int16_t kind, KelmoKeyHandler handler,
                           void *context) {
        return guarded(h, [&](HostSide &s) {
            return s.install_handler(kind, handler, context);
        });
    };
    t.show_begin = [](void *h) {
        return guarded(h, [&](HostSide &s) { return s.show_begin(); });
    };
    t.show_file = [](void *h, const char *name, const char *text) {
        return guarded(h, [&](HostSide &s) { return s.show_file(name, text); });
    };
    t.show_end = [](void *h) {
        return guarded(h, [&](HostSide &s) { return s.show_end(); });
    };
    return t;
}

}  // namespace kelmo
