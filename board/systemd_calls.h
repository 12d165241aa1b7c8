// The few calls the board makes into libsystemd, which is loaded only by a
// process that makes one: a board that logs to a file maps none of it, so
// the nodes forked for its callers copy fewer mappings each.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kelmo {

// Loads libsystemd now, so that processes forked from here have it; false
// when it cannot be loaded.
bool load_systemd();
// sd_notify(0, state); false when it could not be sent.
bool systemd_notify(const char *state);
// One journal entry of "FIELD=value" texts (sd_journal_sendv); false when
// it could not be sent.
bool systemd_journal_send(std::initializer_list<std::string_view> fields);

}  // namespace kelmo
