// A settings file opened for reading and read line by line in chunks,
// what tells one state of a file from another, and what a store tells the
// cache of small files.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "board/fd.h"
#include "board/ini_store.h"
#include "board/ini_store/format.h"

namespace kelmo::ini_detail {

inline constexpr size_t kChunk = 64 * 1024;  // what a scan reads at a time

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

    void refill();
    void grow();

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

void refuse_irregular(const struct stat &st, const std::string &path);

// The open file and its status, or nullopt when there is no such file.
// O_NONBLOCK: a FIFO or a device in the file's place must not hold the open
// up before it is refused.  extra: O_NOATIME where the file is ours.
std::optional<OpenFile> open_existing(const std::string &path, int extra = 0);

inline uint64_t size_of(const struct stat &st) { return static_cast<uint64_t>(st.st_size); }

// Every cached file forgotten: this process has just stored one.
void forget_cached_files();

// The first line of key in file.
std::optional<IniEntry> scan_for(const OpenFile &file, const std::string &path, std::string_view key);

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

}  // namespace kelmo::ini_detail
