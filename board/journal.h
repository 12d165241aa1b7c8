// The journal's native protocol: one entry, its fields, as one datagram on
// the journal's socket, or as a sealed memory file passed on it when the
// entry is too big for a datagram.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelmo {

inline constexpr const char kJournalSocket[] = "/run/systemd/journal/socket";

struct JournalField {
    std::string_view name;  // upper case, digits and '_', not starting with '_'
    std::string_view value;
};

// The entry as the protocol lays it out: "NAME=value\n", or for a value
// holding a line break "NAME\n", its length in 8 bytes little-endian, the
// value and "\n".
std::string journal_entry(const std::vector<JournalField> &fields);

// Sends the entry to the journal listening at socket; false when it cannot
// be reached or did not take it.  The socket it is sent from is opened once
// per process.
bool journal_send(const std::vector<JournalField> &fields, const char *socket = kJournalSocket);

}  // namespace kelmo
