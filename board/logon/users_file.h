// The callers who may log on over the network, in a settings file (see
// board/ini_store.h) of one line per caller: "NAME=FLAGS,HASH", NAME
// written as the store writes keys, FLAGS the caller's 32-bit flags word in
// decimal, HASH the password as crypt(3) hashes it with the library's
// preferred method and a random salt.  No password is kept in the clear,
// and buffers that held one are wiped.
//
// Names and passwords are UTF-8.  Files written before keys were read as
// UTF-8 may hold a name or a password hash in PC bytes (code page 437):
// a name stored so (its bytes not UTF-8) is found under the UTF-8 name
// with the same letters, and a password that does not match is tried again
// in PC bytes, so those callers log on from any terminal, as they did.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "board/caller_name.h"
#include "board/ini_store.h"
#include "board/problem.h"

namespace kelmo {

// Thrown by UsersFile's constructor when the library cannot hash at all.
struct UsersError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr size_t kMinPassword = 8;
inline constexpr size_t kMaxPassword = 64;

// A new caller's flags word when none is given: admitted to the choice screen.
inline constexpr uint32_t kNewCallerFlags = 2;

struct UserEntry {
    // As the file spells it, in UTF-8: a name stored in PC bytes is given
    // in UTF-8 when that fits kMaxCallerName, else as stored.
    std::string name;
    uint32_t flags = 0;
    std::string hash;
};

// Why password cannot be one, or nullopt when it can: 8 to 64 bytes, no
// control byte.
Problem bad_password(std::string_view password);

// password hashed with a fresh random salt; refused, with bad_password's
// reason, for a password it refuses, or when the library fails.
Result<std::string> hash_password(std::string_view password);

enum class AddResult { added, replaced, taken };

// Where the callers' SSH keys are kept beside the users file: the same
// name with ".keys" after it (board/ssh/caller_keys.h).
inline std::string keys_file_of(const std::string &users_file) { return users_file + ".keys"; }

class UsersFile {
public:
    // Makes the dummy hash for unknown names now, so the first log-on
    // costs no more than later ones; throws UsersError when it cannot.
    explicit UsersFile(std::string path);

    const std::string &path() const { return path_; }

    // The caller's line, names compared without regard to ASCII case (and
    // found in PC bytes as said above); nullopt when the file or the name is missing or the line is not
    // "FLAGS,HASH".  Throws IniError when the file cannot be read.
    std::optional<UserEntry> find(std::string_view name) const;

    // The caller's entry when password is theirs.  An unknown name, a
    // malformed line or a password bad_password refuses still costs one hash
    // (against a dummy made once with the same method), so the time taken
    // does not tell which names exist.  Throws IniError as find.
    std::optional<UserEntry> check(std::string_view name, std::string_view password) const;

    // Stores name with password hashed.  flags nullopt means kNewCallerFlags for a new
    // caller and the old flags word for a replaced one.  A name already
    // there is left alone (taken) unless replace.  The look and the store
    // are one step under the store's lock, so of two nodes adding the same
    // new name at once exactly one gets added.  A new file is created
    // readable by its owner only.  Refused, with the reason, for a name or
    // password the rules above refuse; throws IniError when the file
    // cannot be written.
    Result<AddResult> add(std::string_view name, std::optional<uint32_t> flags,
                  std::string_view password, bool replace);

    // Removes name's line; false when there is none.  Throws IniError.
    bool remove(std::string_view name);

private:
    std::string path_;
};

}  // namespace kelmo
