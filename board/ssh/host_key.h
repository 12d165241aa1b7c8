// The SSH front's host keys: an Ed25519, an RSA and an ECDSA key, each in a
// file of its own, made on the first start, so that callers' known_hosts
// entries stay valid and every client finds a kind it knows.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "board/problem.h"

namespace kelmo {

struct SshKeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

struct HostKey {
    SshKey key;
    std::string path;
    std::string kind;         // "Ed25519", "RSA" or "ECDSA"
    std::string fingerprint;  // "SHA256:...", as ssh-keygen -l shows it
    bool made = false;        // made by this call
};

// The file of each kind beside path: path itself holds one key (made as
// Ed25519 when missing, else of whatever kind the sysop put there); each
// other kind is in path + ".ed25519", ".rsa" or ".ecdsa", made when
// missing (RSA 3072 bits, ECDSA P-256), mode 0600, written beside and
// linked into place so no reader sees half a key.  Refused, with the file
// and the reason: a key file that is a symbolic link, not a plain file,
// owned by another user than this process's, readable by group or others,
// not a private key without a pass phrase, or not of a kind served (or of
// the kind its name says); a directory that group or others may write, or
// that belongs to another user than this one or root.
Result<std::vector<HostKey>> load_or_make_host_keys(const std::string &path);

// key's fingerprint, as ssh-keygen -l shows it; "" when it cannot be taken.
std::string key_fingerprint(ssh_key key);

}  // namespace kelmo
