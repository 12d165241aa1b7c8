// Callers' SSH public keys, for log-on without a password.  Kept beside
// the users file (keys_file_of, board/logon/users_file.h) in a settings
// file of its own (board/ini_store.h: the same lock, the same atomic
// rewrites): one line per caller, "NAME=TYPE BASE64 TYPE BASE64 ...", each
// key as an authorized_keys line gives it, without options or comment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board/problem.h"
#include "board/ssh/host_key.h"

namespace kelmo {

struct PublicKey {
    SshKey key;
    std::string type;    // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"...
    std::string base64;  // the key's blob
    std::string fingerprint;
};

// The keys of authorized_keys text: "TYPE BASE64 [COMMENT]" a line; blank
// lines and lines starting with '#' are skipped.  A line with options
// before the key, of a kind not taken (DSA, security keys, certificates)
// or that does not decode is refused, naming its line; so is text with no
// key at all.
Result<std::vector<PublicKey>> parse_authorized_keys(std::string_view text);

class CallerKeys {
public:
    explicit CallerKeys(std::string keys_file) : path_(std::move(keys_file)) {}

    // Whether key is one of name's (names compared as the settings store
    // compares keys).  Throws IniError when the file cannot be read.
    bool holds(std::string_view name, ssh_key key) const;

    // Adds those of keys name has not yet; the fingerprints of the ones
    // added.  A new file gets mode's permission bits.  Throws IniError.
    std::vector<std::string> add(std::string_view name, const std::vector<PublicKey> &keys, unsigned mode);

    // Removes name's key whose fingerprint ("SHA256:...", as ssh-keygen -l
    // shows it) is given; false when name has none such.  Throws IniError.
    bool remove(std::string_view name, std::string_view fingerprint);

private:
    std::string path_;
};

}  // namespace kelmo
