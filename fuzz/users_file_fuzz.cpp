// The users file's names, passwords and lines, without hashing: a hash
// costs tens of milliseconds, so check() is left to the tests and only the
// dummy hash is made, once.  Input: byte 0 makes the flags word, byte 1 the
// length of a name, then the name, and the rest is the file.
//   - bad_caller_name and bad_password refuse exactly what their rules refuse
//     (a UTF-8 name's controls taken by code point, decoded here by value),
//     in one line;
//   - find gives the first line of the name (as the settings store finds
//     it), else of its PC bytes when the file spells that key so and it is
//     not UTF-8, when that line is "FLAGS,HASH", read as a model reads it,
//     and names the caller in UTF-8 when that fits;
//   - any accepted name, stored as a line before the fuzzed file, is found
//     by itself and with its letters' case swapped, and remove drops it.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "board/charset.h"
#include "board/ini_store.h"
#include "board/logon/users_file.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

fs::path work_dir;
std::string path;

void remove_work_dir()
{
    std::error_code ignored;
    fs::remove_all(work_dir, ignored);
}

void spit(std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// The code points of s when it is well-formed UTF-8, decoded by value
// (overlong forms, surrogates and values past U+10FFFF refused); nullopt
// when it is not.
std::optional<std::u32string> code_points(std::string_view s)
{
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return std::nullopt;
        char32_t cp = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out += cp;
        i += n;
    }
    return out;
}

// Names also refuse the C1 range: as code points in UTF-8, as bytes else.
bool name_has_control(std::string_view s)
{
    const auto c1 = [](char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); };
    if (const auto points = code_points(s)) return std::any_of(points->begin(), points->end(), c1);
    return std::any_of(s.begin(), s.end(), [&](char c) { return c1(static_cast<unsigned char>(c)); });
}

bool has_control(std::string_view s)
{
    for (char c : s)
        if (control(c)) return true;
    return false;
}

void check_rules(std::string_view text)
{
    const bool name_ok = !text.empty() && text.size() <= kelmo::kMaxCallerName && text.front() != ' ' &&
                         text.back() != ' ' && !name_has_control(text);
    const auto why_name = kelmo::bad_caller_name(text);
    FUZZ_CHECK(why_name.has_value() == !name_ok);
    const bool password_ok = text.size() >= kelmo::kMinPassword &&
                             text.size() <= kelmo::kMaxPassword && !has_control(text);
    const auto why_password = kelmo::bad_password(text);
    FUZZ_CHECK(why_password.has_value() == !password_ok);
    for (const auto &why : {why_name, why_password})
        if (why) FUZZ_CHECK(!why->empty() && !has_control(*why));
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// "FLAGS,HASH" as its rules read it: a decimal 32-bit word, a comma, a
// hash that is not empty, blanks around both allowed.
std::optional<kelmo::UserEntry> line_of(const kelmo::IniEntry &entry)
{
    const size_t comma = entry.value.find(',');
    if (comma == std::string::npos) return std::nullopt;
    const std::string_view digits = trimmed(std::string_view(entry.value).substr(0, comma));
    const std::string_view hash = trimmed(std::string_view(entry.value).substr(comma + 1));
    if (digits.empty() || hash.empty()) return std::nullopt;
    uint64_t flags = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        flags = flags * 10 + static_cast<uint64_t>(c - '0');
        if (flags > UINT32_MAX) return std::nullopt;
    }
    return kelmo::UserEntry{entry.key, static_cast<uint32_t>(flags), std::string(hash)};
}

// The name a key is known by: itself when UTF-8, else its PC bytes read as
// UTF-8 when that fits a caller's name.
std::string known_as(const std::string &key)
{
    if (code_points(key)) return key;
    const std::string utf8 = kelmo::cp437_to_utf8(key);
    return utf8.size() <= kelmo::kMaxCallerName ? utf8 : key;
}

std::optional<kelmo::UserEntry> modelled_find(const std::string &name)
{
    auto entry = kelmo::ini_find(path, name);
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!entry && !ascii) {
        if (const auto pc = kelmo::exactly_cp437(name)) entry = kelmo::ini_find(path, *pc);
        if (entry && code_points(entry->key)) entry.reset();
    }
    if (!entry) return std::nullopt;
    auto line = line_of(*entry);
    if (line) line->name = known_as(entry->key);
    return line;
}

bool same(const std::optional<kelmo::UserEntry> &a, const std::optional<kelmo::UserEntry> &b)
{
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->name == b->name && a->flags == b->flags && a->hash == b->hash);
}

std::string swapped_case(std::string s)
{
    for (char &c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir;
    std::string dir = std::string(base) + "/kelmo_users_fuzz.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    work_dir = dir;
    path = (work_dir / "users.ini").string();
    std::atexit(remove_work_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const uint32_t flags = data[0] * 16777619u;
    std::string_view rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    const std::string name(rest.substr(0, data[1]));
    rest.remove_prefix(name.size());
    check_rules(name);

    static const kelmo::UsersFile users(path);
    spit(rest);
    FUZZ_CHECK(same(users.find(name), modelled_find(name)));

    if (kelmo::bad_caller_name(name)) return 0;
    const std::string hash = "$y$j9T$" + std::to_string(data[0]);
    spit(kelmo::ini_encode_key(name) + "=" + std::to_string(flags) + "," + hash + "\n" +
         std::string(rest));
    const kelmo::UserEntry stored{known_as(name), flags, hash};
    FUZZ_CHECK(same(users.find(name), stored));
    FUZZ_CHECK(same(users.find(swapped_case(name)), stored));
    kelmo::UsersFile writer(path);
    FUZZ_CHECK(writer.remove(name));
    FUZZ_CHECK(!kelmo::ini_find(path, name).has_value());
    FUZZ_CHECK(same(users.find(name), modelled_find(name)));
    return 0;
}
