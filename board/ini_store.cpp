#include "board/ini_store.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "board/fd.h"

namespace kelmo {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr size_t kChunk = 64 * 1024;        // what a scan reads at a time
constexpr uint64_t kWriteChunk = 256 * 1024;  // what a store writes at a time
constexpr off_t kCachedFileLimit = 16 * 1024;
constexpr size_t kCachedFiles = 4;
constexpr int kLinkHops = 40;
constexpr int kStoreAttempts = 3;

std::atomic<std::chrono::milliseconds::rep> lock_wait_ms{kIniLockWait.count()};
std::atomic<std::chrono::milliseconds::rep> cache_settle_ms{kIniCacheSettle.count()};

[[noreturn]] void fail(const char *what, const std::string &path, int err)
{
    throw IniError(std::string(what) + " " + path + ": " + std::generic_category().message(err));
}

// what stays a plain C string so nothing can clobber errno before it is read.
[[noreturn]] void fail(const char *what, const std::string &path)
{
    fail(what, path, errno);
}

// For calls whose failure does no harm: the store goes on without them.
void attempt(int) {}

// ---- keys -----------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Only ASCII letters fold: 8-bit names are compared byte for byte whatever
// the locale says.
constexpr char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out) c = fold(c);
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

bool opens_comment_or_section(char c) { return c == ';' || c == '#' || c == '['; }

size_t first_non_blank(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    return i;
}

// Where a line's key ends (its '='), or npos when the line holds no key.
size_t key_end(std::string_view line)
{
    const size_t first = first_non_blank(line);
    if (first == line.size() || opens_comment_or_section(line[first])) return std::string_view::npos;
    return line.find('=', first);
}

constexpr auto kFold = [] {
    std::array<char, 256> table {};
    for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = fold(static_cast<char>(c));
    return table;
}();

uint64_t load8(const char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ASCII letters of eight bytes at once to lower case: 0x20 added to each
// byte from 'A' to 'Z'.
uint64_t fold8(uint64_t x)
{
    constexpr uint64_t kOnes = 0x0101010101010101;
    const uint64_t low7 = x & (0x7F * kOnes);
    const uint64_t from_a = low7 + (0x80 - 'A') * kOnes;  // top bit: at least 'A'
    const uint64_t past_z = low7 + (0x7F - 'Z') * kOnes;  // top bit: beyond 'Z'
    const uint64_t upper = from_a & ~past_z & ~x & (0x80 * kOnes);
    return x | upper >> 2;
}

// The index of the first byte in memory order that is not zero.
size_t first_set_byte(uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<size_t>(std::countr_zero(v)) / 8;
    else
        return static_cast<size_t>(std::countl_zero(v)) / 8;
}

// A key looked for in many lines, as comparing ini_decode_key's result for
// a line's bytes before its '=' would find it (ASCII case aside), without
// allocating per line: this runs for every line of a file of 100,000
// callers.
class KeyMatcher {
public:
    explicit KeyMatcher(std::string_view wanted) : wanted_(wanted), folded_(ascii_lower(wanted))
    {
        plain_ = wanted.find_first_of("%=") == std::string_view::npos &&
                 (wanted.empty() || (!is_blank(wanted.front()) && !is_blank(wanted.back())));
    }

    // Whether line holds the key; eq is then set to its '='.
    bool matches(std::string_view line, size_t &eq) const
    {
        const size_t i = first_non_blank(line);
        if (i == line.size() || opens_comment_or_section(line[i])) return false;
        if (!plain_) return decodes_to_key(line, i, eq);
        // A plain key is mostly written as it stands: its bytes, then the
        // '=' (blanks before it allowed).  Only a %XX where they part can
        // still make a match.
        const size_t n = folded_.size();
        const size_t k = common_prefix(line.data() + i, std::min(n, line.size() - i));
        if (k < n) return i + k < line.size() && line[i + k] == '%' && decodes_to_key(line, i, eq);
        const size_t after = i + n + first_non_blank(line.substr(i + n));
        if (after == line.size() || line[after] != '=') return false;
        eq = after;
        return true;
    }

private:
    // How many of the first size bytes at p match the folded key, eight at
    // a time while they last.
    size_t common_prefix(const char *p, size_t size) const
    {
        size_t k = 0;
        for (; k + 8 <= size; k += 8) {
            const uint64_t differ = fold8(load8(p + k)) ^ load8(folded_.data() + k);
            if (differ != 0) return k + first_set_byte(differ);
        }
        while (k < size && kFold[static_cast<unsigned char>(p[k])] == folded_[k]) ++k;
        return k;
    }

    // The written key from line[i] on, decoded a byte at a time.
    bool decodes_to_key(std::string_view line, size_t i, size_t &eq) const
    {
        for (size_t j = 0;; ++j) {
            char c = line[i];
            if (is_blank(c)) {
                // Blanks before the '=' end the key; others belong to it.
                const size_t after = i + first_non_blank(line.substr(i));
                if (after == line.size()) return false;
                if (line[after] == '=') {
                    eq = after;
                    return j == wanted_.size();
                }
            } else if (c == '=') {
                eq = i;
                return j == wanted_.size();
            } else if (c == '%' && i + 2 < line.size()) {
                // Hex digits are neither blanks nor '=': both belong to the key.
                const int hi = hex_digit(line[i + 1]);
                const int lo = hi >= 0 ? hex_digit(line[i + 2]) : -1;
                if (lo >= 0) {
                    c = static_cast<char>(hi << 4 | lo);
                    i += 2;
                }
            }
            if (j == wanted_.size() || fold(c) != folded_[j]) return false;
            if (++i == line.size()) return false;
        }
    }

    std::string_view wanted_;
    std::string folded_;
    bool plain_;  // no '%' or '=', no blank at either end
};

IniEntry entry_of(std::string_view line, size_t eq)
{
    return IniEntry{ini_decode_key(line.substr(0, eq)), std::string(line.substr(eq + 1))};
}

void refuse_line_break(std::string_view value, const std::string &path)
{
    if (value.find_first_of("\r\n") != std::string_view::npos)
        throw IniError("refusing a value with a line break for " + path);
}

// ---- reading --------------------------------------------------------------

struct Line {
    std::string_view text;  // without its line ending
    uint64_t begin;         // the file offset of its first byte
    uint64_t next;          // the offset just past its line ending
    bool cr;                // its ending holds a CR: CR LF, or a CR the file stops on
};

struct FreeBuffer {
    void operator()(char *p) const noexcept { std::free(p); }
};

// The lines of a file read from fd in chunks, the byte-order mark left off
// the first.  A line stays valid until the next call for one; the buffer
// grows only for a line longer than a chunk, and then no larger than the
// file.
class LineReader {
public:
    LineReader(int fd, const std::string &path, uint64_t size_hint)
        : fd_(fd), path_(path), size_hint_(size_hint),
          capacity_(std::clamp<uint64_t>(size_hint + 1, 4096, kChunk))
    {
        buffer_.reset(static_cast<char *>(std::malloc(capacity_)));
        if (!buffer_) throw std::bad_alloc();
        while (filled_ < kBom.size() && !eof_) refill();
        bom_ = std::string_view(buffer_.get(), filled_).starts_with(kBom);
        if (bom_) pos_ = kBom.size();
    }

    // The next line that holds accepts, or nullopt at the end: one loop
    // over the buffer with holds inlined, the scan of a large file.
    template <typename Holds>
    std::optional<Line> find(Holds &&holds)
    {
        for (;;) {
            for (;;) {
                const void *lf = std::memchr(buffer_.get() + pos_, '\n', filled_ - pos_);
                if (lf == nullptr) break;
                const Line line = take(static_cast<size_t>(static_cast<const char *>(lf) - buffer_.get()), 1);
                if (holds(line)) return line;
            }
            if (eof_) {
                if (pos_ == filled_) return std::nullopt;
                const Line line = take(filled_, 0);
                return holds(line) ? std::optional(line) : std::nullopt;
            }
            refill();
        }
    }

    std::optional<Line> next()
    {
        return find([](const Line &) { return true; });
    }

    // Once the lines have run out: the file as read.
    uint64_t size() const { return offset_ + filled_; }
    bool bom() const { return bom_; }
    char last_byte() const { return last_; }

private:
    Line take(size_t end, size_t lf)
    {
        size_t text_end = end;
        const bool cr = text_end > pos_ && buffer_.get()[text_end - 1] == '\r';
        if (cr) --text_end;
        const Line line{std::string_view(buffer_.get() + pos_, text_end - pos_), offset_ + pos_,
                        offset_ + end + lf, cr};
        pos_ = end + lf;
        return line;
    }

    void refill()
    {
        if (pos_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + pos_, filled_ - pos_);
            offset_ += pos_;
            filled_ -= pos_;
            pos_ = 0;
        }
        // The size the file had when opened is where it ends: no read just to
        // see the end.  A size of 0 may be a file system that tells none.
        if (size_hint_ > 0 && offset_ + filled_ >= size_hint_) {
            eof_ = true;
            return;
        }
        if (filled_ == capacity_) grow();
        for (;;) {
            const ssize_t n = ::read(fd_, buffer_.get() + filled_, capacity_ - filled_);
            if (n > 0) {
                filled_ += static_cast<size_t>(n);
                last_ = buffer_.get()[filled_ - 1];
                return;
            }
            if (n == 0) {
                eof_ = true;
                return;
            }
            if (errno != EINTR) fail("cannot read", path_);
        }
    }

    void grow()
    {
        const uint64_t rest_of_file = size_hint_ > offset_ ? size_hint_ - offset_ + 1 : 0;
        const size_t capacity = static_cast<size_t>(
            std::max<uint64_t>(capacity_ + kChunk, std::min<uint64_t>(2 * capacity_, rest_of_file)));
        char *grown = static_cast<char *>(std::realloc(buffer_.get(), capacity));
        if (grown == nullptr) throw std::bad_alloc();
        static_cast<void>(buffer_.release());
        buffer_.reset(grown);
        capacity_ = capacity;
    }

    int fd_;
    const std::string &path_;
    uint64_t size_hint_;
    size_t capacity_;
    std::unique_ptr<char, FreeBuffer> buffer_;
    size_t pos_ = 0;       // the next line's first byte in the buffer
    size_t filled_ = 0;    // bytes in the buffer
    uint64_t offset_ = 0;  // the file offset of the buffer's first byte
    bool eof_ = false;
    bool bom_ = false;
    char last_ = '\0';
};

struct OpenFile {
    Fd fd;
    struct stat st;
};

void refuse_irregular(const struct stat &st, const std::string &path)
{
    if (S_ISDIR(st.st_mode)) fail("cannot read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) throw IniError(path + " is not a regular file");
}

// The open file and its status, or nullopt when there is no such file.
// O_NONBLOCK: a FIFO or a device in the file's place must not hold the open
// up before it is refused.  extra: O_NOATIME where the file is ours.
std::optional<OpenFile> open_existing(const std::string &path, int extra = 0)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd fd(::open(path.c_str(), flags | extra));
    if (!fd && errno == EPERM && extra != 0) fd.reset(::open(path.c_str(), flags));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail("cannot open", path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("cannot stat", path);
    refuse_irregular(st, path);
    return OpenFile{std::move(fd), st};
}

uint64_t size_of(const struct stat &st) { return static_cast<uint64_t>(st.st_size); }

std::optional<IniEntry> scan_for(const OpenFile &file, const std::string &path, std::string_view key)
{
    LineReader lines(file.fd.get(), path, size_of(file.st));
    const KeyMatcher matcher(key);
    size_t eq = 0;
    const auto line = lines.find([&](const Line &l) { return matcher.matches(l.text, eq); });
    if (!line) return std::nullopt;
    return entry_of(line->text, eq);
}

// ---- the cache of small files ---------------------------------------------

// What tells one state of a file from another: a change in place moves
// the times (the status change time even when the modification time is set
// back by hand), a rename brings another inode.
struct FileVersion {
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;

    explicit FileVersion(const struct stat &st)
        : dev(st.st_dev), ino(st.st_ino), size(st.st_size), mtime(st.st_mtim), ctime(st.st_ctim) {}
    bool operator==(const FileVersion &o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && same_time(mtime, o.mtime) &&
               same_time(ctime, o.ctime);
    }
    static bool same_time(const timespec &a, const timespec &b)
    {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
};

int64_t nanoseconds(const timespec &t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// Only a file left alone for a while: any later change then gets a later
// status change time, even on a file system with timestamps to the second
// and even when a rename brings back an inode number.
bool worth_caching(const struct stat &st)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t settle = cache_settle_ms.load() * 1'000'000;
    return st.st_size <= kCachedFileLimit && nanoseconds(st.st_ctim) + settle <= nanoseconds(now);
}

struct ParsedFile {
    std::string path;
    FileVersion version;
    std::unordered_map<std::string, IniEntry> entries;  // by lower-cased key, the first line

    std::optional<IniEntry> find(std::string_view key) const
    {
        const auto it = entries.find(ascii_lower(key));
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
};

// All of a file's keys; complete is false when the file changed while read.
ParsedFile parse(const OpenFile &file, const std::string &path, bool &complete)
{
    ParsedFile parsed{path, FileVersion(file.st), {}};
    LineReader lines(file.fd.get(), path, size_of(file.st));
    while (const auto line = lines.next()) {
        const size_t eq = key_end(line->text);
        if (eq == std::string_view::npos) continue;
        IniEntry entry = entry_of(line->text, eq);
        std::string folded = ascii_lower(entry.key);
        parsed.entries.try_emplace(std::move(folded), std::move(entry));
    }
    complete = lines.size() == size_of(file.st);
    return parsed;
}

class FileCache {
public:
    // The answer for key when path is cached and unchanged.
    std::optional<std::optional<IniEntry>> find(const std::string &path, std::string_view key)
    {
        const std::lock_guard guard(mutex_);
        const auto it = std::find_if(files_.begin(), files_.end(),
                                     [&](const ParsedFile &f) { return f.path == path; });
        if (it == files_.end()) return std::nullopt;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !(FileVersion(st) == it->version)) {
            files_.erase(it);
            return std::nullopt;
        }
        std::rotate(files_.begin(), it, it + 1);
        return std::make_optional(files_.front().find(key));
    }

    void keep(ParsedFile file)
    {
        const std::lock_guard guard(mutex_);
        std::erase_if(files_, [&](const ParsedFile &f) { return f.path == file.path; });
        files_.insert(files_.begin(), std::move(file));
        if (files_.size() > kCachedFiles) files_.pop_back();
    }

private:
    std::mutex mutex_;
    std::vector<ParsedFile> files_;  // the most recently used first
};

FileCache &file_cache()
{
    static FileCache cache;
    return cache;
}

// ---- writing --------------------------------------------------------------

std::string directory_of(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The file a store writes and its status (nullopt: none yet).
struct Target {
    std::string path;
    std::optional<struct stat> st;
};

// The file path names once the symbolic links in its last part are
// followed: writing through a link keeps the link, and every link to one
// file shares its lock.  A dangling link names the file to create.
Target link_target(const std::string &path)
{
    Target target{path, std::nullopt};
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (::lstat(target.path.c_str(), &st) != 0) return target;
        if (!S_ISLNK(st.st_mode)) {
            refuse_irregular(st, target.path == path ? path : path + " (a link to " + target.path + ")");
            target.st = st;
            return target;
        }
        if (hops == kLinkHops) fail("cannot follow the links of", path, ELOOP);
        char to[PATH_MAX];
        const ssize_t n = ::readlink(target.path.c_str(), to, sizeof to);
        if (n < 0) fail("cannot follow", target.path);
        if (static_cast<size_t>(n) == sizeof to) fail("cannot follow", target.path, ENAMETOOLONG);
        const std::string_view link(to, static_cast<size_t>(n));
        target.path = link.starts_with('/') ? std::string(link)
                                            : directory_of(target.path) + "/" + std::string(link);
    }
}

std::string seconds_text(std::chrono::milliseconds wait)
{
    const auto ms = wait.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms % 1000));
        text += fraction;
        while (text.back() == '0') text.pop_back();
    }
    return text + " s";
}

// The lock file takes the data file's group and permission bits, so every
// account that may write the data may lock it, whatever umask made the
// lock.  Only its owner (or root) may change them; anyone else uses it as
// it is.
void follow_data_file(int fd, const struct stat &lock, const struct stat &data)
{
    const uid_t me = ::geteuid();
    if (lock.st_uid != me && me != 0) return;
    if (lock.st_gid != data.st_gid) attempt(::fchown(fd, static_cast<uid_t>(-1), data.st_gid));
    const mode_t bits = data.st_mode & 0666;
    if ((lock.st_mode & 07777) != bits) attempt(::fchmod(fd, bits));
}

// A wait for the lock that may end at a deadline: a blocking flock in a
// thread of its own on a duplicate of the descriptor (the lock belongs to
// the open file both share), so the kernel queues this writer like any
// other and wakes it the moment the lock is free.  Given up, the thread
// stays blocked until the lock comes free (or the process ends) and then
// lets it go at once.
struct LockWait {
    enum State { waiting, locked, failed, abandoned };
    std::mutex mutex;
    std::condition_variable settled;
    State state = waiting;
    int err = 0;
};

void block_for_lock(const std::shared_ptr<LockWait> &wait, int fd)
{
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
    const int err = result == 0 ? 0 : errno;
    const std::lock_guard guard(wait->mutex);
    if (wait->state == LockWait::abandoned && result == 0) ::flock(fd, LOCK_UN);
    ::close(fd);
    if (wait->state == LockWait::abandoned) return;
    wait->state = result == 0 ? LockWait::locked : LockWait::failed;
    wait->err = err;
    wait->settled.notify_one();
}

// A lock another node keeps (or a stuck file server) costs at most the lock
// wait; a free one costs one call.
void wait_for_lock(int fd, const std::string &lock_path)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK && errno != EINTR) fail("cannot lock", lock_path);
    const std::chrono::milliseconds limit(lock_wait_ms.load());
    const int waiter_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (waiter_fd < 0) fail("cannot lock", lock_path);
    auto wait = std::make_shared<LockWait>();
    try {
        std::thread(block_for_lock, wait, waiter_fd).detach();
    } catch (const std::system_error &e) {
        ::close(waiter_fd);
        throw IniError("cannot wait for the lock " + lock_path + ": " + e.what());
    }
    std::unique_lock guard(wait->mutex);
    if (!wait->settled.wait_for(guard, limit, [&] { return wait->state != LockWait::waiting; })) {
        wait->state = LockWait::abandoned;
        throw IniError("lock not obtained within " + seconds_text(limit) + ": " + lock_path);
    }
    if (wait->state == LockWait::failed) fail("cannot lock", lock_path, wait->err);
}

// Read-only is enough for flock, so writers running as different users can
// share a lock file any of them created.  O_NOFOLLOW: a link planted there
// must not have a store create files elsewhere.
Fd lock_exclusive(const std::string &lock_path, const std::optional<struct stat> &data)
{
    Fd fd(::open(lock_path.c_str(),
                 O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd) {
        if (errno == ELOOP) throw IniError(lock_path + " is a symbolic link, not a lock file");
        fail("cannot open lock", lock_path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("cannot stat", lock_path);
    if (!S_ISREG(st.st_mode)) throw IniError(lock_path + " is not a regular file");
    if (data) follow_data_file(fd.get(), st, *data);
    wait_for_lock(fd.get(), lock_path);
    return fd;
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

// Thrown when the old file changed while it was copied (a hand edit, not
// under the lock): the store starts over on the file as it is now.
struct ChangedMeanwhile {};

// The new file written in whole chunks at chunk-aligned offsets, the old
// file's bytes read straight into the chunk: on ext4 the sync after a
// copy written piecemeal at offsets part way into a page (as a kernel copy
// of the bytes after a changed line writes it) takes a good deal longer.
class ChunkedWriter {
public:
    ChunkedWriter(int out, const std::string &out_path, uint64_t size)
        : out_(out), out_path_(out_path),
          capacity_(static_cast<size_t>(std::clamp<uint64_t>((size + 4095) / 4096 * 4096, 4096, kWriteChunk)))
    {
        buffer_.reset(static_cast<char *>(std::malloc(capacity_)));
        if (!buffer_) throw std::bad_alloc();
    }

    // The bytes [from, to) of the file at in.
    void copy(int in, const std::string &in_path, uint64_t from, uint64_t to)
    {
        while (from < to) {
            if (filled_ == capacity_) flush();
            const ssize_t n = ::pread(in, buffer_.get() + filled_, std::min<uint64_t>(capacity_ - filled_, to - from),
                                      static_cast<off_t>(from));
            if (n == 0) throw ChangedMeanwhile{};
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("cannot read", in_path);
            }
            filled_ += static_cast<size_t>(n);
            from += static_cast<uint64_t>(n);
        }
    }

    void append(std::string_view text)
    {
        while (!text.empty()) {
            if (filled_ == capacity_) flush();
            const size_t n = std::min(capacity_ - filled_, text.size());
            std::memcpy(buffer_.get() + filled_, text.data(), n);
            filled_ += n;
            text.remove_prefix(n);
        }
    }

    void flush()
    {
        write_all(out_, std::string_view(buffer_.get(), filled_), out_path_);
        filled_ = 0;
    }

private:
    int out_;
    const std::string &out_path_;
    size_t capacity_;
    std::unique_ptr<char, FreeBuffer> buffer_;
    size_t filled_ = 0;
};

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

void sync_directory(const std::string &dir)
{
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) fail("cannot open directory", dir);
    if (::fsync(fd.get()) != 0) fail("cannot flush directory", dir);
}

// A piece of the new file: the old file's bytes [from, to), then text.
struct Piece {
    uint64_t from = 0;
    uint64_t to = 0;
    std::string text;
};
using Pieces = std::vector<Piece>;

bool same_version(const struct stat &a, const struct stat &b)
{
    return FileVersion(a) == FileVersion(b) && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Whether path is still the file the pieces were planned on (or still
// missing when there was none).
bool unchanged(const std::string &path, const std::optional<OpenFile> &old)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return !old && errno == ENOENT;
    return old && same_version(st, old->st);
}

// Owner (root only) and group where allowed, then the bits, since a change
// of owner clears the set-id bits.
void keep_owner_and_mode(int fd, const struct stat &old, const std::string &tmp_path)
{
    const uid_t me = ::geteuid();
    if (old.st_gid != ::getegid() || (me == 0 && old.st_uid != me))
        attempt(::fchown(fd, me == 0 ? old.st_uid : static_cast<uid_t>(-1), old.st_gid));
    if (::fchmod(fd, old.st_mode & 07777) != 0) fail("cannot set the mode of", tmp_path);
}

// Only one writer holds the lock, so a fixed name is safe, and a temporary
// file left by a killed writer is replaced rather than piling up.  O_EXCL:
// a link planted there is replaced too, never followed.
Fd create_temporary(const std::string &tmp_path)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
    Fd fd(::open(tmp_path.c_str(), flags, 0666));
    if (!fd && errno == EEXIST) {
        if (::unlink(tmp_path.c_str()) != 0 && errno != ENOENT) fail("cannot remove", tmp_path);
        fd.reset(::open(tmp_path.c_str(), flags, 0666));
    }
    if (!fd) fail("cannot create", tmp_path);
    return fd;
}

void replace_file(const std::string &path, std::optional<OpenFile> &old, const Pieces &pieces)
{
    const std::string tmp_path = path + ".tmp";
    Fd fd = create_temporary(tmp_path);
    TempFile tmp(tmp_path);
    if (old) keep_owner_and_mode(fd.get(), old->st, tmp_path);
    uint64_t size = 0;
    for (const Piece &piece : pieces) size += piece.to - piece.from + piece.text.size();
    ChunkedWriter writer(fd.get(), tmp_path, size);
    for (const Piece &piece : pieces) {
        if (old) writer.copy(old->fd.get(), path, piece.from, piece.to);
        writer.append(piece.text);
    }
    writer.flush();
    // Closed before the rename: an old file still open when replaced is
    // kept on the file system's orphan list, journaled twice more.
    if (old) old->fd.reset();
    if (::fsync(fd.get()) != 0) fail("cannot flush", tmp_path);
    if (::close(fd.release()) != 0) fail("cannot close", tmp_path);
    if (!unchanged(path, old)) throw ChangedMeanwhile{};
    tmp.rename_to(path);
    sync_directory(directory_of(path));
}

// What a store makes of the file as it stands (nullopt: no file): the
// pieces of the new file, or nullopt to leave it alone.
using Plan = std::function<std::optional<Pieces>(const std::optional<OpenFile> &)>;

void rewrite(const std::string &path, const Plan &plan)
{
    const Target target = link_target(path);
    const Fd lock = lock_exclusive(target.path + ".lock", target.st);
    for (int attempt = 1;; ++attempt) {
        // The old file is read only to be replaced: an access time written
        // for it would only add to what the store's sync waits for.
        auto old = open_existing(target.path, O_NOATIME);
        const auto pieces = plan(old);
        if (!pieces) return;
        try {
            replace_file(target.path, old, *pieces);
            return;
        } catch (const ChangedMeanwhile &) {
            if (attempt == kStoreAttempts)
                throw IniError(target.path + " kept changing while being stored");
        }
    }
}

// The first line of a key, and what appending to the file needs to know.
struct KeyScan {
    bool found = false;
    uint64_t value_begin = 0, value_end = 0;
    std::string value;
    std::string_view eol = "\n";  // the first line's ending
    uint64_t size = 0;            // the rest only when not found
    bool bom = false;
    char last = '\0';
};

KeyScan scan_first(const OpenFile &file, const std::string &path, std::string_view key)
{
    KeyScan scan;
    LineReader lines(file.fd.get(), path, size_of(file.st));
    const KeyMatcher matcher(key);
    size_t eq = 0;
    bool first = true;
    const auto line = lines.find([&](const Line &l) {
        if (std::exchange(first, false) && l.cr) scan.eol = "\r\n";
        return matcher.matches(l.text, eq);
    });
    if (line) {
        scan.found = true;
        scan.value_begin = line->begin + eq + 1;
        scan.value_end = line->begin + line->text.size();
        scan.value = std::string(line->text.substr(eq + 1));
        return scan;
    }
    scan.size = lines.size();
    scan.bom = lines.bom();
    scan.last = lines.last_byte();
    return scan;
}

// The new file when the key is not there: the old bytes, a line ending if
// the last line lacks one (only the LF after a cut-off CR), the key.
Pieces appended(const KeyScan &scan, std::string_view key, std::string_view value)
{
    std::string tail;
    if (scan.size > (scan.bom ? kBom.size() : 0)) {
        if (scan.last == '\r')
            tail += '\n';
        else if (scan.last != '\n')
            tail += scan.eol;
    }
    tail += ini_encode_key(key);
    tail += '=';
    tail += value;
    tail += scan.eol;
    return {Piece{0, scan.size, std::move(tail)}};
}

// Where the new file's first byte comes from, or nothing when it is empty.
std::optional<uint64_t> first_kept(const Pieces &pieces)
{
    for (const Piece &p : pieces)
        if (p.from < p.to) return p.from;
    return std::nullopt;
}

// A line opening with a byte-order mark of its own would lose it to the
// file's mark once it came first, and read as another key.
bool opens_with_mark(int fd, std::optional<uint64_t> at)
{
    if (!at) return false;
    char head[3] = {};
    return ::pread(fd, head, sizeof head, static_cast<off_t>(*at)) == 3 &&
           std::string_view(head, 3) == kBom;
}

}  // namespace

void ini_set_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms.store(wait.count()); }

void ini_set_cache_settle(std::chrono::milliseconds settle) { cache_settle_ms.store(settle.count()); }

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
    auto entry = ini_find(path, key);
    return entry ? std::move(entry->value) : std::string();
}

std::optional<IniEntry> ini_find(const std::string &path, std::string_view key)
{
    FileCache &cache = file_cache();
    if (auto cached = cache.find(path, key)) return std::move(*cached);
    const auto file = open_existing(path);
    if (!file) return std::nullopt;
    if (!worth_caching(file->st)) return scan_for(*file, path, key);
    bool complete = false;
    ParsedFile parsed = parse(*file, path, complete);
    auto entry = parsed.find(key);
    if (complete) cache.keep(std::move(parsed));
    return entry;
}

void ini_write(const std::string &path, std::string_view key, std::string_view value)
{
    refuse_line_break(value, path);
    ini_update(path, key, [value](const std::optional<std::string> &) {
        return std::optional<std::string>(value);
    });
}

bool ini_update(const std::string &path, std::string_view key, const IniChange &change)
{
    bool asked = false;
    rewrite(path, [&](const std::optional<OpenFile> &old) -> std::optional<Pieces> {
        asked = false;
        const KeyScan scan = old ? scan_first(*old, path, key) : KeyScan{};
        const auto value = change(scan.found ? std::optional(scan.value) : std::nullopt);
        if (!value) return std::nullopt;
        refuse_line_break(*value, path);
        asked = true;
        if (!scan.found) return appended(scan, key, *value);
        if (*value == scan.value) return std::nullopt;
        return Pieces{{0, scan.value_begin, *value}, {scan.value_end, size_of(old->st), {}}};
    });
    return asked;
}

bool ini_remove(const std::string &path, std::string_view key)
{
    bool removed = false;
    rewrite(path, [&](const std::optional<OpenFile> &old) -> std::optional<Pieces> {
        removed = false;
        if (!old) return std::nullopt;
        Pieces pieces;
        uint64_t kept = 0;
        LineReader lines(old->fd.get(), path, size_of(old->st));
        const KeyMatcher matcher(key);
        size_t eq = 0;
        while (const auto line = lines.find([&](const Line &l) { return matcher.matches(l.text, eq); })) {
            pieces.push_back({kept, line->begin, {}});
            kept = line->next;
        }
        if (pieces.empty()) return std::nullopt;
        pieces.push_back({kept, lines.size(), {}});
        if (!lines.bom() && opens_with_mark(old->fd.get(), first_kept(pieces)))
            pieces.insert(pieces.begin(), Piece{0, 0, std::string(kBom)});
        removed = true;
        return pieces;
    });
    return removed;
}

}  // namespace kelmo
