#include "board/ini_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace kelmo {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

[[noreturn]] void fail(const char *what, const std::string &path, int err)
{
    throw IniError(std::string(what) + " " + path + ": " + std::generic_category().message(err));
}

// what stays a plain C string so nothing can clobber errno before it is read.
[[noreturn]] void fail(const char *what, const std::string &path)
{
    fail(what, path, errno);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Only ASCII letters fold: 8-bit names are compared byte for byte whatever
// the locale says.
std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool must_escape(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == '=' || c == ';' || c == '#' || c == '[' || c == '%';
}

size_t body_start(std::string_view text) { return text.starts_with(kBom) ? kBom.size() : 0; }

bool is_comment_or_section(std::string_view line)
{
    line = trim_blanks(line);
    return !line.empty() && (line[0] == ';' || line[0] == '#' || line[0] == '[');
}

struct KeyLine {
    size_t begin;        // the line's first byte
    size_t next;         // the first byte after its line ending
    size_t value_begin;  // just after the '='
    size_t value_end;    // before the line ending
};

// The first line at or after from that holds key.
std::optional<KeyLine> find_line(std::string_view text, std::string_view key, size_t from)
{
    const std::string wanted = ascii_lower(key);
    size_t pos = std::max(from, body_start(text));
    while (pos < text.size()) {
        const size_t lf = text.find('\n', pos);
        const size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        if (end > pos && text[end - 1] == '\r') --end;
        const std::string_view line = text.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string_view::npos && !is_comment_or_section(line) &&
            ascii_lower(ini_decode_key(line.substr(0, eq))) == wanted)
            return KeyLine{pos, next, pos + eq + 1, end};
        pos = next;
    }
    return std::nullopt;
}

std::string value_of(std::string_view text, const KeyLine &line)
{
    return std::string(text.substr(line.value_begin, line.value_end - line.value_begin));
}

// The ending of the first line; a file cut off after a CR counts as CR LF.
std::string_view line_ending_of(std::string_view text)
{
    const size_t lf = text.find('\n');
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    return end > 0 && text[end - 1] == '\r' ? "\r\n" : "\n";
}

std::string with_value(std::string_view text, std::string_view key, std::string_view value)
{
    std::string out(text);
    if (const auto line = find_line(text, key, 0)) {
        out.replace(line->value_begin, line->value_end - line->value_begin, value);
        return out;
    }
    const std::string_view eol = line_ending_of(text);
    // A last line cut off after its CR only needs the LF.
    if (out.size() > body_start(text)) {
        if (out.back() == '\r')
            out += '\n';
        else if (out.back() != '\n')
            out += eol;
    }
    out += ini_encode_key(key);
    out += '=';
    out += value;
    out += eol;
    return out;
}

std::string without_key(std::string_view text, std::string_view key)
{
    std::string out;
    size_t kept = 0;
    while (const auto line = find_line(text, key, kept)) {
        out.append(text.substr(kept, line->begin - kept));
        kept = line->next;
    }
    out.append(text.substr(kept));
    // A line opening with a byte-order mark of its own would lose it to the
    // file's mark once it came first, and read as another key: a mark of
    // the file's own keeps it a byte of the key.
    if (body_start(text) == 0 && body_start(out) != 0) out.insert(0, kBom);
    return out;
}

struct Existing {
    std::string text;
    mode_t mode;
};

// The file's bytes and mode, or nullopt when there is no such file.
std::optional<Existing> read_file(const std::string &path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail("cannot open", path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("cannot stat", path);
    Existing file{std::string(), st.st_mode};
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) return file;
        if (n > 0)
            file.text.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            fail("cannot read", path);
    }
}

void write_all(int fd, std::string_view data, const std::string &path)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0)
            data.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno != EINTR)
            fail("cannot write", path);
    }
}

std::string directory_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void sync_directory(const std::string &dir)
{
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) fail("cannot open directory", dir);
    if (::fsync(fd.get()) != 0) fail("cannot flush directory", dir);
}

// Unlinks the temporary file unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    void rename_to(const std::string &target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0) fail("cannot replace", target);
        path_.clear();
    }

private:
    std::string path_;
};

// Only one writer holds the lock, so a fixed name is safe, and a temporary
// file left by a killed writer is reused rather than piling up.
void replace_file(const std::string &path, std::string_view text, std::optional<mode_t> mode)
{
    const std::string tmp_path = path + ".tmp";
    if (::unlink(tmp_path.c_str()) != 0 && errno != ENOENT) fail("cannot remove", tmp_path);
    Fd fd(::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) fail("cannot create", tmp_path);
    TempFile tmp(tmp_path);
    if (mode && ::fchmod(fd.get(), *mode & 07777) != 0) fail("cannot set the mode of", tmp_path);
    write_all(fd.get(), text, tmp_path);
    if (::fsync(fd.get()) != 0) fail("cannot flush", tmp_path);
    if (::close(fd.release()) != 0) fail("cannot close", tmp_path);
    tmp.rename_to(path);
    sync_directory(directory_of(path));
}

// Read-only is enough for flock, so writers running as different users can
// share a lock file any of them created.
Fd lock_exclusive(const std::string &lock_path)
{
    Fd fd(::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) fail("cannot open lock", lock_path);
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) fail("cannot lock", lock_path);
    return fd;
}

}  // namespace

std::string ini_encode_key(std::string_view key)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    const size_t first = key.find_first_not_of(' ');
    const size_t last = key.find_last_not_of(' ');
    std::string out;
    out.reserve(key.size());
    for (size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        const bool edge_blank = c == ' ' && (i < first || i > last);
        // As the first line of a file, a key opening with a byte-order mark
        // would lose it to the mark.
        const bool bom = i == 0 && key.starts_with(kBom);
        if (edge_blank || bom || must_escape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += key[i];
        }
    }
    return out;
}

std::string ini_decode_key(std::string_view written)
{
    written = trim_blanks(written);
    std::string out;
    out.reserve(written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        const bool escape = written[i] == '%' && i + 2 < written.size();
        const int hi = escape ? hex_digit(written[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_digit(written[i + 2]) : -1;
        if (lo >= 0) {
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        } else {
            out += written[i];
        }
    }
    return out;
}

std::string ini_read(const std::string &path, std::string_view key)
{
    const auto entry = ini_find(path, key);
    return entry ? entry->value : "";
}

std::optional<IniEntry> ini_find(const std::string &path, std::string_view key)
{
    const auto file = read_file(path);
    if (!file) return std::nullopt;
    const auto line = find_line(file->text, key, 0);
    if (!line) return std::nullopt;
    const std::string_view written =
        std::string_view(file->text).substr(line->begin, line->value_begin - 1 - line->begin);
    return IniEntry{ini_decode_key(written), value_of(file->text, *line)};
}

void ini_write(const std::string &path, std::string_view key, std::string_view value)
{
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw IniError("refusing a value with a line break for " + path);
    ini_update(path, key, [value](const std::optional<std::string> &) {
        return std::optional<std::string>(value);
    });
}

bool ini_update(const std::string &path, std::string_view key, const IniChange &change)
{
    const Fd lock = lock_exclusive(path + ".lock");
    const auto old = read_file(path);
    const std::string_view text = old ? std::string_view(old->text) : "";
    const auto line = find_line(text, key, 0);
    const auto value = change(line ? std::optional<std::string>(value_of(text, *line)) : std::nullopt);
    if (!value) return false;
    if (value->find_first_of("\r\n") != std::string::npos)
        throw IniError("refusing a value with a line break for " + path);
    const std::string updated = with_value(text, key, *value);
    if (!old || updated != old->text)
        replace_file(path, updated, old ? std::optional<mode_t>(old->mode) : std::nullopt);
    return true;
}

bool ini_remove(const std::string &path, std::string_view key)
{
    const Fd lock = lock_exclusive(path + ".lock");
    const auto old = read_file(path);
    if (!old) return false;
    const std::string updated = without_key(old->text, key);
    if (updated == old->text) return false;
    replace_file(path, updated, old->mode);
    return true;
}

}  // namespace kelmo
