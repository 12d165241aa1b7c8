// The sysop's commands on callers' SSH keys (board/ssh/caller_keys.h):
// bbs-host --add-key NAME FILE and --remove-key NAME FINGERPRINT with
// --users FILE, run by kelmo-ssh-front, the one program that loads the SSH
// library.  Each returns the exit status: 0 done, a line on out for each
// key; 2 for a bad name or key file, 1 when it could not be done (no such
// caller or key, a file that cannot be read or written), one line on err.
#pragma once

#include <iosfwd>
#include <string>

namespace kelmo {

// Adds the keys of key_file (authorized_keys lines, a .pub file; "-":
// standard input) to the caller's: "added key SHA256:... for NAME", or
// "key SHA256:... is NAME's already".
int add_keys(const std::string &users_file, const std::string &name, const std::string &key_file,
             std::ostream &out, std::ostream &err);

// Removes the caller's key of fingerprint ("SHA256:..." as ssh-keygen -l
// shows it; the prefix may be left off): "removed key SHA256:... of NAME".
int remove_key(const std::string &users_file, const std::string &name, const std::string &fingerprint,
               std::ostream &out, std::ostream &err);

}  // namespace kelmo
