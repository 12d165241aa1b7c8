#include "board/ssh/algorithms.h"

namespace kelmo {
namespace {

constexpr AlgorithmList kLists[] = {
    {"key exchange",
     "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
     "ecdh-sha2-nistp521,diffie-hellman-group-exchange-sha256,diffie-hellman-group16-sha512,"
     "diffie-hellman-group18-sha512,diffie-hellman-group14-sha256",
     "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1", SSH_BIND_OPTIONS_KEY_EXCHANGE,
     SSH_BIND_OPTIONS_KEY_EXCHANGE},
    // SHA-1 signatures (ssh-rsa) are what clients from before 2020 ask of an RSA key.
    {"host key",
     "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256",
     "ssh-rsa", SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS},
    {"cipher",
     "chacha20-poly1305@openssh.com,aes128-gcm@openssh.com,aes256-gcm@openssh.com,aes128-ctr,"
     "aes192-ctr,aes256-ctr",
     "aes128-cbc,aes256-cbc,3des-cbc", SSH_BIND_OPTIONS_CIPHERS_C_S, SSH_BIND_OPTIONS_CIPHERS_S_C},
    {"MAC", "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512",
     "hmac-sha1", SSH_BIND_OPTIONS_HMAC_C_S, SSH_BIND_OPTIONS_HMAC_S_C},
    {"caller's key",
     "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256",
     "ssh-rsa", SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES, SSH_BIND_OPTIONS_PUBKEY_ACCEPTED_KEY_TYPES},
};

// Shorter RSA keys, the sysop's host key or a caller's, are refused.
constexpr int kRsaMinBits = 2048;

}  // namespace

std::span<const AlgorithmList> algorithm_lists() { return kLists; }

std::string offered(const AlgorithmList &list, bool legacy)
{
    std::string names(list.modern);
    if (legacy && !list.legacy.empty()) names += "," + std::string(list.legacy);
    return names;
}

Problem set_algorithms(ssh_bind bind, bool legacy)
{
    const bool no = false;
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK)
        return "cannot set the SSH library's options";
    const int bits = kRsaMinBits;
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_RSA_MIN_SIZE, &bits) != SSH_OK)
        return "cannot set the SSH library's options";
    for (const AlgorithmList &list : kLists) {
        const std::string names = offered(list, legacy);
        for (ssh_bind_options_e option : {list.option, list.other})
            if (ssh_bind_options_set(bind, option, names.c_str()) != SSH_OK)
                return "the SSH library refuses the " + std::string(list.what) + " algorithms " + names;
    }
    return std::nullopt;
}

}  // namespace kelmo
