// The settings files as real files in a format a sysop edits by hand:
// lines "key=value", LF or CR LF.  Keys compare without regard to ASCII case
// and blanks around a hand-written key are ignored; the value is every byte
// after the first '=' up to the line ending, blanks kept.  Lines starting
// with ';' or '#' (blanks before them allowed), "[section]" lines, blank
// lines and lines without '=' are ignored, as is a UTF-8 byte-order mark at
// the start; the first line of a key wins.
//
// Any key round-trips: bytes that would break a line or collide (leading
// or trailing blanks, '=', ';', '#', '[', '%', control bytes, the first
// byte of a leading byte-order mark) are written as %XX and decoded again
// on reading; every other byte as it stands.
//
// Only regular files are settings files: a FIFO, a device or a socket in a
// settings file's place (or its lock file's) is refused with IniError
// (mostly "is not a regular file"), never waited on or read.  Files are
// read in chunks, so memory grows with the longest line, not the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelmo {

struct IniError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The key as written into a file.
std::string ini_encode_key(std::string_view key);

// A key as read from a file, blanks around it trimmed and %XX decoded; a
// '%' not followed by two hex digits stands for itself.
std::string ini_decode_key(std::string_view written);

// The value of key in the file at path, or "" when the file or the key is
// missing.  Throws IniError when the file exists but cannot be read (or is
// not a regular file).
//
// A small file (up to 16 KiB) is kept parsed in a per-process cache of the
// last 4 files read, and answered from there while its device, inode, size,
// modification and status change times (to the nanosecond) stay as they
// were: one stat per read instead of an open and a parse.  A file is only
// cached once its status change time is kIniCacheSettle old, so any later
// change, in place (even with the modification time set back) or by a
// rename, shows as a new status change time.
std::string ini_read(const std::string &path, std::string_view key);

// How long a file must have been left alone before it is cached.
inline constexpr std::chrono::milliseconds kIniCacheSettle{2'000};

// While one of these lives (a module's run, say), a cached file is looked
// at once: its first read in the round checks it as above, and the reads
// after that are answered from the cache without a stat, so a module sees
// its settings as they stood when it first read them.  A change made
// meanwhile is seen by the next round.  A store by this process forgets
// every cached file, so what it stored is read back at once.  Rounds nest;
// an inner one checks again, and the outer one checks again after it.
class IniReadRound {
public:
    IniReadRound();
    ~IniReadRound();
    IniReadRound(const IniReadRound &) = delete;
    IniReadRound &operator=(const IniReadRound &) = delete;

private:
    uint64_t outer_;
};

// Sets that for every later read of this process.
void ini_set_cache_settle(std::chrono::milliseconds settle);

struct IniEntry {
    std::string key;  // as the file spells it, decoded
    std::string value;
};

// The first line of key, or nullopt when the file or the key is missing
// (unlike ini_read, a key with an empty value is there).  Throws and caches
// as ini_read.
std::optional<IniEntry> ini_find(const std::string &path, std::string_view key);

// How long a store waits for another writer's lock before it fails with
// IniError "lock not obtained within 10 s" naming the lock file.
inline constexpr std::chrono::milliseconds kIniLockWait{10'000};

// Sets that wait for every later store of this process.
void ini_set_lock_wait(std::chrono::milliseconds wait);

// Stores value under key: replaces that key's value and keeps every other
// byte of the file (comments, order, line endings), or appends the key with
// the file's own line ending (LF for a new file), or creates the file.
//
// A path that is a symbolic link (a chain of them) stores into the file the
// last link names, created when missing; the link stays.  Everything below
// about "the file" means that target.
//
// Atomic (a reader or a crash sees the old file or the new one): the new
// bytes go to "<file>.tmp" beside the file, copied from the old file in
// chunks around the changed line, are synced and renamed over the file,
// and the directory is synced.  The new file keeps the old one's permission
// bits and, where allowed, its group (a writer in that group) or its owner
// and group (root).  A file changed by hand while a store copies it
// (its inode, size or times differ by the rename) is read again and the
// store done over, a few times at most before IniError.
//
// Writers of the same file take an exclusive flock on "<file>.lock" around
// the read-modify-write, waiting at most the lock wait above.  The lock file
// is created on first use and never removed, since a writer still waiting
// on a removed lock file would not exclude one that created a new one.  It
// takes the file's group and permission bits (read-only is enough for
// flock) whatever the umask, and from root the file's owner too, repaired
// by its owner (or root) on any later store; a
// symbolic link in its place is refused.  A "<file>.tmp" left by a killed
// writer is replaced by the next write.
//
// Throws IniError for a value holding CR or LF (the file untouched), or
// when the file cannot be read or written (the old file kept).
void ini_write(const std::string &path, std::string_view key,
               std::string_view value);

// Called with a key's current value (nullopt: the key is missing); returns
// the value to store, or nullopt to store nothing.
using IniChange = std::function<std::optional<std::string>(const std::optional<std::string> &)>;

// One read-modify-write of key under the writers' lock: change sees the
// value as it stands and what it returns is stored as ini_write stores it.
// Nothing else can write the file in between, so "store only when missing"
// is race-free between processes.  Returns whether change asked to store;
// when it did not, the file is untouched and not created.  change must not
// write the file itself (the lock is held); what it throws passes on.  It
// is called again, seeing the new value, when the store is done over after
// a hand edit.  Throws IniError as ini_write, also for a returned value with
// CR or LF.
bool ini_update(const std::string &path, std::string_view key, const IniChange &change);

// Removes every line of key, keeping every other byte, atomically and under
// the same lock as ini_write.  When that brings a line opening with a
// byte-order mark to the start of a file that had none, a mark is put
// before it, so the line's own stays a byte of its key.  Returns false,
// the file untouched and not created, when the key is missing.  Throws as
// ini_write.
bool ini_remove(const std::string &path, std::string_view key);

}  // namespace kelmo
