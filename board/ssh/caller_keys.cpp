#include "board/ssh/caller_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "board/fd.h"
#include "board/ini_store.h"

namespace kelmo {
namespace {

// The kinds a caller's key may be, by authorized_keys' type word.
constexpr std::string_view kTaken[] = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                       "ecdsa-sha2-nistp521", "ssh-rsa"};

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    for (size_t at = 0; at < line.size();) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        const size_t end = std::min(line.find_first_of(" \t", at), line.size());
        out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

Result<PublicKey> decode(std::string_view type, std::string_view base64)
{
    if (std::find(std::begin(kTaken), std::end(kTaken), type) == std::end(kTaken))
        return Failed{"not a key the board takes (Ed25519, ECDSA or RSA): " + std::string(type)};
    ssh_key raw = nullptr;
    const std::string text(base64);
    if (ssh_pki_import_pubkey_base64(text.c_str(), ssh_key_type_from_name(std::string(type).c_str()), &raw) !=
        SSH_OK)
        return Failed{"not a " + std::string(type) + " key"};
    PublicKey key{SshKey(raw), std::string(type), text, ""};
    const ssh_keytypes_e got = ssh_key_type(raw);
    const bool ecdsa = got == SSH_KEYTYPE_ECDSA_P256 || got == SSH_KEYTYPE_ECDSA_P384 || got == SSH_KEYTYPE_ECDSA_P521;
    const char *name = ecdsa ? ssh_pki_key_ecdsa_name(raw) : ssh_key_type_to_char(got);
    if (name == nullptr || type != name) return Failed{"not a " + std::string(type) + " key"};
    key.fingerprint = key_fingerprint(raw);
    if (key.fingerprint.empty()) return Failed{"cannot take its fingerprint"};
    return key;
}

// A stored value's keys, type and blob each.
std::vector<std::pair<std::string, std::string>> stored_pairs(std::string_view value)
{
    const auto w = words(value);
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i + 1 < w.size(); i += 2) out.emplace_back(w[i], w[i + 1]);
    return out;
}

std::string joined(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::string out;
    for (const auto &[type, blob] : pairs) out += (out.empty() ? "" : " ") + type + " " + blob;
    return out;
}

}  // namespace

Result<std::vector<PublicKey>> parse_authorized_keys(std::string_view text)
{
    std::vector<PublicKey> keys;
    int number = 0;
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto w = words(line);
        if (w.empty() || w[0].starts_with("#")) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (w.size() < 2 || !(w[0].starts_with("ssh-") || w[0].starts_with("ecdsa-") || w[0].starts_with("sk-")))
            return Failed{where + "not \"TYPE KEY [COMMENT]\" (options before a key are not taken)"};
        auto key = decode(w[0], w[1]);
        if (!key) return Failed{where + key.problem()};
        keys.push_back(std::move(*key));
    }
    if (keys.empty()) return Failed{"no public key in it"};
    return keys;
}

bool CallerKeys::holds(std::string_view name, ssh_key key) const
{
    const auto entry = ini_find(path_, name);
    if (!entry) return false;
    for (const auto &[type, blob] : stored_pairs(entry->value)) {
        auto mine = decode(type, blob);
        if (mine && ssh_key_cmp(mine->key.get(), key, SSH_KEY_CMP_PUBLIC) == 0) return true;
    }
    return false;
}

std::vector<std::string> CallerKeys::add(std::string_view name, const std::vector<PublicKey> &keys, unsigned mode)
{
    // A new file is as private as the users file beside it.
    { const Fd made(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0666)); }
    std::vector<std::string> added;
    ini_update(path_, name, [&](const std::optional<std::string> &old) -> std::optional<std::string> {
        added.clear();
        auto pairs = stored_pairs(old ? *old : "");
        for (const PublicKey &key : keys) {
            const std::pair<std::string, std::string> pair{key.type, key.base64};
            if (std::find(pairs.begin(), pairs.end(), pair) != pairs.end()) continue;
            pairs.push_back(pair);
            added.push_back(key.fingerprint);
        }
        if (added.empty()) return std::nullopt;
        return joined(pairs);
    });
    return added;
}

bool CallerKeys::remove(std::string_view name, std::string_view fingerprint)
{
    bool removed = false;
    ini_update(path_, name, [&](const std::optional<std::string> &old) -> std::optional<std::string> {
        removed = false;
        if (!old) return std::nullopt;
        auto pairs = stored_pairs(*old);
        std::erase_if(pairs, [&](const auto &pair) {
            auto key = decode(pair.first, pair.second);
            const bool match = key && key->fingerprint == fingerprint;
            removed = removed || match;
            return match;
        });
        if (!removed) return std::nullopt;
        return joined(pairs);
    });
    return removed;
}

}  // namespace kelmo
