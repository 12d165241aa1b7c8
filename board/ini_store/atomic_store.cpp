// Stores: the writers' lock, the new file written beside the old one in
// chunks, synced and renamed over it.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "board/fd.h"
#include "board/ini_store.h"
#include "board/ini_store/key_matcher.h"
#include "board/ini_store/line_reader.h"

namespace kelmo {
namespace {

using namespace ini_detail;

constexpr uint64_t kWriteChunk = 256 * 1024;  // what a store writes at a time
constexpr int kLinkHops = 40;
constexpr int kStoreAttempts = 3;

std::atomic<std::chrono::milliseconds::rep> lock_wait_ms{kIniLockWait.count()};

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
// lock; root gives it the data file's owner too, so a lock root made for a
// file of the board's own account is the board's.  Only its owner (or
// root) may change them; anyone else uses it as it is.
void follow_data_file(int fd, const struct stat &lock, const struct stat &data)
{
    const uid_t me = ::geteuid();
    if (lock.st_uid != me && me != 0) return;
    if (me == 0 && lock.st_uid != data.st_uid) attempt(::fchown(fd, data.st_uid, data.st_gid));
    else if (lock.st_gid != data.st_gid) attempt(::fchown(fd, static_cast<uid_t>(-1), data.st_gid));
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
        if (!write_all(out_, std::string_view(buffer_.get(), filled_))) fail("cannot write", out_path_);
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

// Once a store is over, whatever became of it, this process reads every
// file afresh: a read round would otherwise trust what was cached before.
struct ForgetCachedFiles {
    ~ForgetCachedFiles() { forget_cached_files(); }
};

void rewrite(const std::string &path, const Plan &plan)
{
    const ForgetCachedFiles forget;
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
