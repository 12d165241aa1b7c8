/*
 * Opens a settings file, slides a buffer along it and looks up a single key. scan_for gives the
 * opened file's size to a LineReader, whose find calls refill when no line ending is left in the
 * buffer; refill calls grow when one unfinished line fills it.
 */
#include "board/ini_store/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "board/ini_store/key_matcher.h"

namespace kelmo::ini_detail {

void LineReader::refill()
{
    // Moves the unfinished line to the front, which invalidates views handed out earlier. offset_
    // advances by the same amount, so file offsets stay right.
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
    // A full buffer would make read ask for 0 bytes, and its 0 would pass for the end of the file.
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

void LineReader::grow()
{
    // Doubling is capped by what the file has left, but at least one chunk is added: from 131072
    // bytes, a 200000-byte file at offset 0 gets 200001.
    const uint64_t rest_of_file = size_hint_ > offset_ ? size_hint_ - offset_ + 1 : 0;
    const size_t capacity = static_cast<size_t>(
        std::max<uint64_t>(capacity_ + kChunk, std::min<uint64_t>(2 * capacity_, rest_of_file)));
    char *grown = static_cast<char *>(std::realloc(buffer_.get(), capacity));
    if (grown == nullptr) throw std::bad_alloc();
    // realloc has already disposed of the old block, so reset must not free it again.
    static_cast<void>(buffer_.release());
    buffer_.reset(grown);
    capacity_ = capacity;
}

void refuse_irregular(const struct stat &st, const std::string &path)
{
    if (S_ISDIR(st.st_mode)) fail("cannot read", path, EISDIR);
    if (!S_ISREG(st.st_mode)) throw IniError(path + " is not a regular file");
}

std::optional<OpenFile> open_existing(const std::string &path, int extra)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    Fd fd(::open(path.c_str(), flags | extra));
    // O_NOATIME is refused with EPERM on another user's file, so the open is retried without it.
    if (!fd && errno == EPERM && extra != 0) fd.reset(::open(path.c_str(), flags));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail("cannot open", path);
    }
    struct stat st {};
    // Asks the descriptor, not the path, so the status belongs to the opened file even after a
    // rename.
    if (::fstat(fd.get(), &st) != 0) fail("cannot stat", path);
    refuse_irregular(st, path);
    return OpenFile{std::move(fd), st};
}

std::optional<IniEntry> scan_for(const OpenFile &file, const std::string &path, std::string_view key)
{
    LineReader lines(file.fd.get(), path, size_of(file.st));
    const KeyMatcher matcher(key);
    size_t eq = 0;
    const auto line = lines.find([&](const Line &l) { return matcher.matches(l.text, eq); });
    if (!line) return std::nullopt;
    // eq still belongs to this line, as find stops at the first match; the entry copies the text
    // before the buffer goes.
    return entry_of(line->text, eq);
}

}  // namespace kelmo::ini_detail
