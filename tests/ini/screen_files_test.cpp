// Screen files in the place of which something else was put: found as
// missing, or refused at once when read, never waited on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "board/screen_files.h"
#include "tests/ini/ini_test_support.h"

namespace kelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ScreenFiles = test::ScratchDir;

TEST_F(ScreenFiles, WhatIsNotARegularFileIsRefusedNotWaitedOn)
{
    struct Case { std::string what; std::function<void(const fs::path &)> make; };
    const std::vector<Case> cases = {
        {"a FIFO", [](const fs::path &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a link to a device", [](const fs::path &p) { fs::create_symlink("/dev/null", p); }},
        {"a directory", [](const fs::path &p) { fs::create_directory(p); }},
    };
    const fs::path path = dir_ / "NEWS.ANS";
    for (const Case &c : cases) {
        fs::remove_all(path);
        c.make(path);
        EXPECT_FALSE(find_screen_file(dir_, "news.ans")) << c.what;
        const std::string failure = test::in_child(10s, [&]() -> std::string {
            try {
                screen_file_bytes(path);
                return "read as a screen file";
            } catch (const std::system_error &e) {
                return std::string(e.what()).find(path.string()) == std::string::npos ? e.what() : "";
            }
        });
        EXPECT_EQ(failure, "") << c.what;
    }

    fs::remove_all(path);
    test::spit(path, "\x1b[2Jhello\x1aSAUCE00 record");
    ASSERT_EQ(find_screen_file(dir_, "news.ans"), path);
    EXPECT_EQ(screen_file_bytes(path), "\x1b[2Jhello");
}

// The read buffer is sized from the file when it is opened; the pieces
// still hold every byte, of any size, and of a file that grew since.
TEST_F(ScreenFiles, PiecesHoldTheWholeFileWhateverItsSize)
{
    const fs::path path = dir_ / "KELMO.ANS";
    auto bytes = [](size_t n, char salt) {
        std::string out(n, ' ');
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>('A' + (i * 7 + salt) % 26);
        return out;
    };
    auto read_all = [](ScreenFile &screen) {
        std::string got;
        for (std::string_view piece; !(piece = screen.next()).empty();) {
            EXPECT_LE(piece.size(), ScreenFile::kPiece);
            got += piece;
        }
        return got;
    };
    for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4097}, ScreenFile::kPiece,
                        ScreenFile::kPiece + 1, size_t{200000}}) {
        const std::string want = bytes(size, 0);
        test::spit(path, want);
        ScreenFile screen(path);
        EXPECT_EQ(read_all(screen), want) << size;
    }
    for (size_t size : {size_t{0}, size_t{10}, size_t{5000}}) {
        test::spit(path, bytes(size, 0));
        ScreenFile screen(path);
        const std::string more = bytes(150000, 3);
        test::spit(path, bytes(size, 0) + more);  // rewritten in place, longer
        EXPECT_EQ(read_all(screen), bytes(size, 0) + more) << size;
    }
}

}  // namespace
}  // namespace kelmo
