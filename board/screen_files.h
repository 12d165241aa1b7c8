// Screen files: ANSI art shown to the caller, found by plain file name in
// the screens directory without regard to case.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "board/fd.h"
#include "board/file_names.h"

namespace kelmo {

// The regular file in dir that name names without regard to ASCII case
// (find_file_nocase; a FIFO or a device of that name is not one).
std::optional<std::filesystem::path> find_screen_file(const std::filesystem::path &dir,
                                                      const std::string &name);

// What the caller is sent of a screen file: its bytes up to the first
// end-of-file mark (0x1A), which hides the trailing metadata record that
// art editors append.  Throws std::system_error when it cannot be read or
// is not a regular file: a FIFO or a device put in its place is refused at
// once, never waited on.
std::string screen_file_bytes(const std::filesystem::path &file);

// The same bytes in pieces, for a caller: a screen file of any size costs a
// node one piece at a time, however slowly the caller takes it.
class ScreenFile {
public:
    static constexpr size_t kPiece = 64 * 1024;
    static constexpr size_t kSmallestPiece = 4096;

    // Opens file as screen_file_bytes does, throwing as it does.
    explicit ScreenFile(const std::filesystem::path &file);

    // The next piece, at most kPiece bytes, valid until the next call;
    // empty once the file or its end-of-file mark is reached.  Throws
    // std::system_error when the file cannot be read.
    std::string_view next();

private:
    std::filesystem::path path_;
    Fd fd_;
    std::unique_ptr<char[]> buffer_;  // not filled in: only what is read is touched
    size_t size_ = 0;
    bool ended_ = false;
};

}  // namespace kelmo
