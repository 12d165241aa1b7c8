// The sysop's commands on the users file (board/logon/users_file.h):
// bbs-host --add-user NAME --users FILE [--flags N] and
// bbs-host --remove-user NAME --users FILE, from parsed arguments.  Each
// returns the exit status: 0 done, with one line on out saying what was
// done; 2 for a bad name or password, 1 when it could not be done, each
// with one line on err.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace kelmo {

struct AddUserRequest {
    std::string users_file;
    std::string name;
    std::optional<uint32_t> flags;  // none given: 2 for a new caller, kept for a replaced one
};

// Adds the caller, or replaces the caller's password (and flags when
// given).  When input_fd is a terminal the password is asked for twice,
// "Password: " and "Again: " written to it (or to /dev/tty when it cannot
// be written), with echo off until the answer is in, also when the process
// is ended by SIGINT, SIGTERM, SIGQUIT or SIGHUP meanwhile.  Otherwise it
// is one line read from input_fd, nothing past its LF (CR LF also ends it).
// Prints "added user NAME" or "replaced user NAME".
int add_user(const AddUserRequest &request, int input_fd, std::ostream &out, std::ostream &err);

// Removes the caller, and their SSH keys (board/ssh/caller_keys.h) when
// they have any; exit status 1 when there is no such caller.  Prints
// "removed user NAME", and "removed the SSH keys of NAME".
int remove_user(const std::string &users_file, const std::string &name, std::ostream &out,
                std::ostream &err);

}  // namespace kelmo
