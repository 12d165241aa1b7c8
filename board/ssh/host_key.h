// The SSH front's host key: one Ed25519 key kept in a file, made on the
// first start, so that callers' known_hosts entries stay valid.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <type_traits>

namespace kelmo {

struct SshKeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using SshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

struct HostKey {
    SshKey key;
    std::string fingerprint;  // "SHA256:...", as ssh-keygen -l shows it
    bool made = false;        // made by this call
};

// Loads the private key in path (any type the library serves), or makes
// one there (Ed25519, mode 0600) when the file is missing.  A key that group or others may read, or that
// cannot be read or made, is refused: throws std::runtime_error saying why.
HostKey load_or_make_host_key(const std::string &path);

}  // namespace kelmo
