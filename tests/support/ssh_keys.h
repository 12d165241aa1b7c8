// SSH keys for tests, made once per build tree with ssh-keygen (an RSA key
// of 3072 bits takes a while) and copied into each test's directory.
#pragma once

#include <string>

#include "tests/support/process.h"

namespace kelmo::test {

// The board's three host keys as the SSH front keeps them: name (Ed25519),
// name.rsa and name.ecdsa in dir, mode 0600.
void copy_host_keys(const TempDir &dir, const std::string &name = "host_key");

// A caller's private key in dir, its public key beside it as FILE.pub; who
// names one of a few kept keys ("ann", "bob", "ann-rsa"...), type one of
// ssh-keygen's -t (ed25519, rsa, ecdsa).
std::string copy_client_key(const TempDir &dir, const std::string &who, const std::string &type = "ed25519");

}  // namespace kelmo::test
