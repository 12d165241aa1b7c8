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

}  // namespace
}  // namespace kelmo
