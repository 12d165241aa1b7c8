#include "board/ssh/host_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "board/fd.h"

namespace kelmo {
namespace {

struct KeyKind {
    const char *name;
    const char *suffix;  // of its file beside the one named
    ssh_keytypes_e made_as;
    int bits;
};

constexpr std::array<KeyKind, 3> kKinds = {{
    {"Ed25519", ".ed25519", SSH_KEYTYPE_ED25519, 0},
    {"RSA", ".rsa", SSH_KEYTYPE_RSA, 3072},
    {"ECDSA", ".ecdsa", SSH_KEYTYPE_ECDSA_P256, 256},
}};

// The kind a key of type is served as; none for the others (DSA,
// certificates, security keys).
const KeyKind *kind_of(ssh_keytypes_e type)
{
    switch (type) {
    case SSH_KEYTYPE_ED25519: return &kKinds[0];
    case SSH_KEYTYPE_RSA: return &kKinds[1];
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521: return &kKinds[2];
    default: return nullptr;
    }
}

Failed failure(const std::string &path, const std::string &why)
{
    return Failed{"SSH host key " + path + ": " + why};
}

std::string errno_text() { return std::strerror(errno); }

// The directory holding the keys: nobody but this user (or root) may put
// another key in their place.
Problem directory_problem(const std::string &path)
{
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) return "SSH host key " + path + ": " + errno_text();
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "SSH host key " + path + ": its directory " + dir + " belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "SSH host key " + path + ": its directory " + dir +
               " may be written by group or others; chmod go-w it";
    return std::nullopt;
}

// The private key in path, read through a descriptor that is the file
// checked; none when it is missing.
Result<std::optional<SshKey>> read_key(const std::string &path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::optional<SshKey>();
        return failure(path, errno_text());
    }
    if (S_ISLNK(st.st_mode)) return failure(path, "a symbolic link; name the key file itself");
    if (!S_ISREG(st.st_mode)) return failure(path, "not a plain file");
    if (st.st_uid != geteuid())
        return failure(path, "owned by user " + std::to_string(st.st_uid) + ", not by the board's user " +
                                 std::to_string(geteuid()));
    if (st.st_mode & (S_IRWXG | S_IRWXO)) return failure(path, "group or others may read it; chmod 600 it");
    Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened{};
    if (!fd || fstat(fd.get(), &opened) != 0) return failure(path, errno_text());
    if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return failure(path, "changed while read");
    std::string text(static_cast<size_t>(std::min<off_t>(opened.st_size, 64 * 1024)), '\0');
    const ssize_t n = read(fd.get(), text.data(), text.size());
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    ssh_key raw = nullptr;
    const int imported = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &raw);
    explicit_bzero(text.data(), text.size());
    if (imported != SSH_OK) return failure(path, "not a private key without a pass phrase");
    return std::optional<SshKey>(SshKey(raw));
}

// Writes a new key of kind beside path and links it into place, so a reader
// never sees half a key and two starts at once keep one of them.  false
// when path appeared meanwhile.
Result<bool> make_key(const std::string &path, const KeyKind &kind)
{
    ssh_key raw = nullptr;
    if (ssh_pki_generate(kind.made_as, kind.bits, &raw) != SSH_OK) return failure(path, "cannot make a key");
    SshKey key(raw);
    char *text = nullptr;
    if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &text) != SSH_OK)
        return failure(path, "cannot write the key");
    std::string pem = text;
    explicit_bzero(text, pem.size());
    ssh_string_free_char(text);
    std::string temp = path + ".XXXXXX";
    Fd fd(mkstemp(temp.data()));  // mode 0600
    bool written = fd && write_all(fd.get(), pem) && fsync(fd.get()) == 0;
    explicit_bzero(pem.data(), pem.size());
    int error = errno;
    const bool linked = written && link(temp.c_str(), path.c_str()) == 0;
    if (written && !linked) error = errno;
    if (fd) unlink(temp.c_str());
    if (!written || (!linked && error != EEXIST)) return failure(path, std::strerror(error));
    const std::string dir = std::filesystem::path(path).parent_path().string();
    if (Fd d(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d) fsync(d.get());
    return linked;
}

// The key in path, made as kind when missing.
Result<HostKey> load_or_make(const std::string &path, const KeyKind &kind)
{
    HostKey result;
    result.path = path;
    auto read = read_key(path);
    if (!read) return Failed{read.problem()};
    if (!*read) {
        auto made = make_key(path, kind);
        if (!made) return Failed{made.problem()};
        result.made = *made;
        read = read_key(path);
        if (!read) return Failed{read.problem()};
        if (!*read) return failure(path, "gone as soon as made");
    }
    result.key = std::move(**read);
    return result;
}

Problem described(HostKey &key, const KeyKind *expected)
{
    const KeyKind *kind = kind_of(ssh_key_type(key.key.get()));
    if (kind == nullptr)
        return "SSH host key " + key.path + ": a " + ssh_key_type_to_char(ssh_key_type(key.key.get())) +
               " key, not one of Ed25519, RSA and ECDSA";
    if (expected != nullptr && kind != expected)
        return "SSH host key " + key.path + ": an " + kind->name + " key, where an " + expected->name +
               " key belongs";
    key.kind = kind->name;
    key.fingerprint = key_fingerprint(key.key.get());
    if (key.fingerprint.empty()) return "SSH host key " + key.path + ": cannot take its fingerprint";
    return std::nullopt;
}

}  // namespace

std::string key_fingerprint(ssh_key key)
{
    ssh_key raw = nullptr;
    if (ssh_key_is_private(key) ? ssh_pki_export_privkey_to_pubkey(key, &raw) != SSH_OK
                                : (raw = ssh_key_dup(key)) == nullptr)
        return "";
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

Result<std::vector<HostKey>> load_or_make_host_keys(const std::string &path)
{
    if (Problem p = directory_problem(path)) return Failed{*p};
    std::vector<HostKey> keys;
    auto named = load_or_make(path, kKinds[0]);
    if (!named) return Failed{named.problem()};
    if (Problem p = described(*named, nullptr)) return Failed{*p};
    keys.push_back(std::move(*named));
    for (const KeyKind &kind : kKinds) {
        if (keys.front().kind == kind.name) continue;
        auto beside = load_or_make(path + kind.suffix, kind);
        if (!beside) return Failed{beside.problem()};
        if (Problem p = described(*beside, &kind)) return Failed{*p};
        keys.push_back(std::move(*beside));
    }
    return keys;
}

}  // namespace kelmo
