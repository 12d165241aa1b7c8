#include "board/logon/users_file.h"

#include <crypt.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "board/charset.h"
#include "board/fd.h"
#include "board/ini_store.h"

namespace kelmo {
namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool has_control(std::string_view s)
{
    for (const char c : s)
        if (is_control(static_cast<unsigned char>(c))) return true;
    return false;
}

std::string_view trim_blanks(std::string_view s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string errno_text() { return std::generic_category().message(errno); }

// crypt's work area, the passphrase copied into it; all of it is wiped when
// done.  It is 32 KiB, too big for the stack.
class CryptArea {
public:
    CryptArea() : data_(std::make_unique<crypt_data>()) {}
    ~CryptArea() { explicit_bzero(data_.get(), sizeof *data_); }
    CryptArea(const CryptArea &) = delete;
    CryptArea &operator=(const CryptArea &) = delete;

    // The hash of password under setting, or nullptr when crypt fails.
    const char *hash(std::string_view password, const char *setting)
    {
        if (password.size() >= sizeof data_->input) return nullptr;
        password.copy(data_->input, password.size());
        data_->input[password.size()] = '\0';
        return crypt_rn(data_->input, setting, data_.get(), sizeof *data_);
    }

private:
    std::unique_ptr<crypt_data> data_;
};

// Takes as long whichever byte differs.
bool same_bytes(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool matches(std::string_view password, const std::string &hash)
{
    CryptArea area;
    const char *result = area.hash(password, hash.c_str());
    return result != nullptr && same_bytes(result, hash);
}

// Checked against for names that have no usable hash.
const std::string &dummy_hash()
{
    static const std::string hash = [] {
        auto made = hash_password("no such caller");
        if (!made) throw UsersError(made.problem());
        return *made;
    }();
    return hash;
}

struct Line {
    uint32_t flags;
    std::string hash;
};

std::optional<Line> parse_line(std::string_view value)
{
    const size_t comma = value.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view digits = trim_blanks(value.substr(0, comma));
    const std::string_view hash = trim_blanks(value.substr(comma + 1));
    uint32_t flags = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), flags);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        hash.empty())
        return std::nullopt;
    return Line{flags, std::string(hash)};
}

bool ascii(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The forms a typed password may be stored in: as typed (UTF-8), and in PC
// bytes when it has letters beyond ASCII and the set has them all.
std::vector<std::string> password_forms(std::string_view password)
{
    std::vector<std::string> forms{std::string(password)};
    if (ascii(password)) return forms;
    if (auto pc = exactly_cp437(password)) forms.push_back(std::move(*pc));
    return forms;
}

// A file made here holds hashes that only its owner should read; one made
// by the sysop keeps the mode it has, as every write keeps it.  A new file
// belongs to its directory's owner and group where this process may say so
// (root's --add-user in the board's own directory), so the board that
// reads it is its owner; later stores keep whatever owner it has.
void create_private(const std::string &path)
{
    const Fd made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!made) return;
    std::string dir = std::filesystem::path(path).parent_path().string();
    struct stat st {};
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return;
    const bool root = ::geteuid() == 0;
    // Failing does no harm: a group we are not in leaves the file ours alone.
    [[maybe_unused]] const int given =
        ::fchown(made.get(), root ? st.st_uid : static_cast<uid_t>(-1), st.st_gid);
}

}  // namespace

Problem bad_password(std::string_view password)
{
    if (password.size() < kMinPassword)
        return "the password is shorter than " + std::to_string(kMinPassword) + " characters";
    if (password.size() > kMaxPassword)
        return "the password is longer than " + std::to_string(kMaxPassword) + " characters";
    if (has_control(password)) return "the password holds a control character";
    return std::nullopt;
}

Result<std::string> hash_password(std::string_view password)
{
    if (auto why = bad_password(password)) return Failed{*why};
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting) == nullptr)
        return Failed{"cannot make a password salt: " + errno_text()};
    CryptArea area;
    const char *hash = area.hash(password, setting);
    if (hash == nullptr) return Failed{"cannot hash the password: " + errno_text()};
    return std::string(hash);
}

UsersFile::UsersFile(std::string path) : path_(std::move(path)) { dummy_hash(); }

std::optional<UserEntry> UsersFile::find(std::string_view name) const
{
    const auto entry = find_caller_line(path_, name);
    if (!entry) return std::nullopt;
    auto line = parse_line(entry->value);
    if (!line) return std::nullopt;
    return UserEntry{caller_name_as_utf8(entry->key), line->flags, std::move(line->hash)};
}

std::optional<UserEntry> UsersFile::check(std::string_view name, std::string_view password) const
{
    auto entry = find(name);
    const bool hashed = entry && crypt_checksalt(entry->hash.c_str()) != CRYPT_SALT_INVALID;
    // As many hashes for every name with the same password, known or not.
    std::vector<std::string> forms = password_forms(password);
    bool match = false;
    for (const std::string &form : forms) {
        const bool well_formed = !bad_password(form);
        match = matches(well_formed ? form : std::string_view(),
                        well_formed && hashed ? entry->hash : dummy_hash()) &&
                well_formed && hashed;
        if (match) break;
    }
    for (std::string &form : forms) explicit_bzero(form.data(), form.size());
    if (!match) return std::nullopt;
    return entry;
}

Result<AddResult> UsersFile::add(std::string_view name, std::optional<uint32_t> flags,
                                 std::string_view password, bool replace)
{
    if (auto why = check_caller_name(name, "the user name")) return Failed{*why};
    // Hashed before the lock is taken: it takes a while.
    const auto hashed = hash_password(password);
    if (!hashed) return Failed{hashed.problem()};
    const std::string &hash = *hashed;
    create_private(path_);
    // A caller stored in PC bytes keeps their line, and their name is taken.
    const auto old_entry = find_caller_line(path_, name);
    const std::string key = old_entry ? old_entry->key : std::string(name);
    AddResult result = AddResult::taken;
    ini_update(path_, key, [&](const std::optional<std::string> &old) -> std::optional<std::string> {
        if (old && !replace) return std::nullopt;
        result = old ? AddResult::replaced : AddResult::added;
        const auto old_line = old ? parse_line(*old) : std::nullopt;
        const uint32_t word = flags ? *flags : old_line ? old_line->flags : kNewCallerFlags;
        return std::to_string(word) + "," + hash;
    });
    return result;
}

bool UsersFile::remove(std::string_view name)
{
    const auto entry = find_caller_line(path_, name);
    return ini_remove(path_, entry ? entry->key : std::string(name));
}

}  // namespace kelmo
