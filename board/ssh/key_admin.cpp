/*
 * Carries out the sysop's adding and removing of callers' SSH keys, turning the outcome into an
 * exit status and lines of text. add_keys checks the name and parses the key file before it looks
 * up the caller and touches the key store, so bad input changes nothing. remove_key goes to the
 * store without a look-up. Exceptions thrown while those files are used become status 1.
 */
#include "board/ssh/key_admin.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iostream>

#include "board/caller_name.h"
#include "board/logon/users_file.h"
#include "board/problem.h"
#include "board/quoted.h"
#include "board/ssh/caller_keys.h"

namespace kelmo {
namespace {

constexpr std::streamsize kMostKeyText = 1 << 20;

int fail(std::ostream &err, int status, const std::string &message)
{
    err << "bbs-host: " << message << "\n";
    return status;
}

// The key file's text, at most kMostKeyText bytes of it.
Result<std::string> read_text(const std::string &file)
{
    const Failed unreadable{"cannot read the key file " + file};
    std::ifstream opened;
    if (file != "-") opened.open(file, std::ios::binary);
    std::istream &in = file == "-" ? std::cin : opened;
    if (!in) return unreadable;
    std::string text;
    char buffer[4096];
    // The last read usually fails for want of a full buffer yet still delivers bytes, hence the
    // gcount test.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        // Longer text is refused whole, not cut: 1,048,576 bytes pass, one more does not.
        if (static_cast<std::streamsize>(text.size()) > kMostKeyText) return unreadable;
    }
    return text;
}

}  // namespace

int add_keys(const std::string &users_file, const std::string &name, const std::string &key_file,
             std::ostream &out, std::ostream &err)
{
    if (auto why = check_caller_name(name, "the user name")) return fail(err, 2, *why);
    const auto text = read_text(key_file);
    if (!text) return fail(err, 2, text.problem());
    auto keys = parse_authorized_keys(*text);
    if (!keys) return fail(err, 2, key_file + ": " + keys.problem());
    try {
        const auto caller = UsersFile(users_file).find(name);
        if (!caller) return fail(err, 1, "no user " + in_quotes(name) + " in " + users_file);
        struct stat st{};
        // A new key file follows the users file's permissions: st_mode 0100640 gives 0640. If stat
        // fails, 0600 is used.
        const unsigned mode = stat(users_file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0600;
        const auto added = CallerKeys(keys_file_of(users_file)).add(caller->name, *keys, mode);
        for (const PublicKey &key : *keys) {
            // Reported in the key file's order; a key that add did not return was there already.
            const bool is_new = std::find(added.begin(), added.end(), key.fingerprint) != added.end();
            out << (is_new ? "added key " + key.fingerprint + " for " + caller->name
                           : "key " + key.fingerprint + " is " + caller->name + "'s already")
                << "\n";
        }
    } catch (const std::exception &e) {
        return fail(err, 1, e.what());
    }
    return 0;
}

int remove_key(const std::string &users_file, const std::string &name, const std::string &fingerprint,
               std::ostream &out, std::ostream &err)
{
    if (auto why = check_caller_name(name, "the user name")) return fail(err, 2, *why);
    const std::string full = fingerprint.starts_with("SHA256:") ? fingerprint : "SHA256:" + fingerprint;
    try {
        // The users file is not consulted, so keys left behind by a caller no longer in it can
        // still be removed.
        if (!CallerKeys(keys_file_of(users_file)).remove(name, full))
            return fail(err, 1, in_quotes(name) + " has no key " + in_quotes(full));
    } catch (const std::exception &e) {
        return fail(err, 1, e.what());
    }
    out << "removed key " << full << " of " << name << "\n";
    return 0;
}

}  // namespace kelmo
