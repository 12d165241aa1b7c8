#include "board/ssh/host_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "board/fd.h"

namespace kelmo {
namespace {

std::runtime_error failure(const std::string &path, const std::string &why)
{
    return std::runtime_error("SSH host key " + path + ": " + why);
}

std::string fingerprint(ssh_key private_key)
{
    ssh_key raw = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(private_key, &raw) != SSH_OK) return "";
    SshKey pub(raw);
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(pub.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0) return "";
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    std::string out = text ? text : "";
    ssh_string_free_char(text);
    return out;
}

// Writes a new key beside path and links it into place, so a reader never
// sees half a key and two starts at once keep one of them.  false when
// path appeared meanwhile.
bool make_key(const std::string &path)
{
    ssh_key raw = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &raw) != SSH_OK) throw failure(path, "cannot make a key");
    SshKey key(raw);
    char *text = nullptr;
    if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK)
        throw failure(path, "cannot write the key");
    std::string pem = text;
    explicit_bzero(text, pem.size());
    ssh_string_free_char(text);
    std::string temp = path + ".XXXXXX";
    Fd fd(mkstemp(temp.data()));  // mode 0600
    bool written = fd && write(fd.get(), pem.data(), pem.size()) == ssize_t(pem.size()) &&
                   fsync(fd.get()) == 0;
    explicit_bzero(pem.data(), pem.size());
    int error = errno;
    bool linked = written && link(temp.c_str(), path.c_str()) == 0;
    if (written && !linked) error = errno;
    if (fd) unlink(temp.c_str());
    if (!written || (!linked && error != EEXIST)) throw failure(path, std::strerror(error));
    return linked;
}

}  // namespace

HostKey load_or_make_host_key(const std::string &path)
{
    HostKey result;
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) throw failure(path, std::strerror(errno));
        result.made = make_key(path);
        if (stat(path.c_str(), &st) != 0) throw failure(path, std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw failure(path, "not a plain file");
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw failure(path, "group or others may read it; chmod 600 it");
    ssh_key raw = nullptr;
    if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK)
        throw failure(path, "not a private key without a pass phrase");
    result.key.reset(raw);
    result.fingerprint = fingerprint(raw);
    if (result.fingerprint.empty()) throw failure(path, "cannot take its fingerprint");
    return result;
}

}  // namespace kelmo
