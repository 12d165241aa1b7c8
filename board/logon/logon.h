// Log-on for network callers: a name and a password checked against the
// users file, before any module runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "board/activity_log.h"
#include "board/link/caller_link.h"

namespace kelmo {

struct LogonConfig {
    std::string users_file;
    bool new_users = false;   // "NEW" at the name prompt makes a new caller
    uint32_t new_flags = 2;   // the flags word a new caller is stored with
    std::chrono::microseconds limit = std::chrono::seconds(60);  // the whole log-on
    // Told of each failed try (the listener keeps the back-off by address).
    std::function<void()> failed = {};
};

struct LoggedOn {
    std::string name;  // as the users file spells it
    uint32_t flags = 0;
};

// Asks "Name: " and "Password: " on link (echoing the password as '*'),
// three tries (a failed sign-up uses none; with new_users the caller is
// told first how to sign up), the same "Wrong name or password." for an unknown name and a
// wrong password after the same work.  Failures are logged with peer,
// never with a password.  The caller, or nothing when they failed, ran out
// of time ("Goodbye." said) or went away.  Reads no byte beyond the last
// Enter, so what follows reaches the modules.  A users file that cannot be
// read or written ends the log-on as tell_names_unchecked says.
std::optional<LoggedOn> log_on(CallerLink &link, const LogonConfig &config, ActivityLog &log,
                               const std::string &peer);

// Logs why the users file could not answer for the caller from peer and
// tells them "The board cannot check names just now.".
void tell_names_unchecked(CallerLink &link, ActivityLog &log, const std::string &peer,
                          const std::string &why);

}  // namespace kelmo
