// The activity log's lines: what is quoted, and what a full disk costs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/activity_log.h"
#include "board/quoted.h"
#include "tests/ini/ini_test_support.h"
#include "tests/support/process.h"

namespace kelmo {
namespace {

using namespace std::chrono_literals;

TEST(Quoting, ControlsAndBytesThatAreNotUtf8AreEscaped)
{
    struct Case { std::string text, quoted; };
    const Case cases[] = {
        {"Ann", "\"Ann\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\x1b[2J", "\"\\x1B[2J\""},
        {"\x9b" "2J", "\"\\x9B2J\""},                  // the 8-bit control sequence introducer
        {"\xc2\x9b" "2J\xc2\x9d", "\"\\xC2\\x9B2J\\xC2\\x9D\""},  // U+009B and U+009D
        {"\x7f\x80\x9f", "\"\\x7F\\x80\\x9F\""},
        {"\xff\xfe" "Ann", "\"\\xFF\\xFEAnn\""},       // never UTF-8
        {"\xe9t\xe9", "\"\\xE9t\\xE9\""},              // Latin-1
        {"\xc0\xaf", "\"\\xC0\\xAF\""},                // an overlong '/'
        {"\xed\xa0\x80", "\"\\xED\\xA0\\x80\""},       // a surrogate
        {"\xe2\x82", "\"\\xE2\\x82\""},                // cut short
        {"J\xc3\xa9r\xc3\xb4me \xe2\x82\xac \xf0\x9f\x99\x82", "\"J\xc3\xa9r\xc3\xb4me \xe2\x82\xac \xf0\x9f\x99\x82\""},
    };
    for (const Case &c : cases) EXPECT_EQ(in_quotes(c.text), c.quoted) << c.quoted;
    EXPECT_EQ(escape_controls("x\x9b" "y\x1b\"z"), "x\\x9By\\x1B\"z");
}

TEST(ActivityLog, EveryLineIsTextWhateverTheEventHolds)
{
    test::TempDir dir;
    {
        ActivityLog log(dir.file("activity.log"), 3, "\xff\xfe" "Ann");
        log.write("screen file \xe9t\xe9.ans\nnot found\x1b[2J");
    }
    const auto events = test::log_events(dir.read("activity.log"), R"(node 3 "\\xFF\\xFEAnn")");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "screen file \\xE9t\\xE9.ans\\x0Anot found\\x1B[2J");
}

// A log on a small tmpfs (in a mount namespace of the child's own) fills
// up part way into a line, loses lines while the disk is full, and takes
// lines again once room is made.  Returns the log, or "skip: ..." or
// "failed: ...".
std::string log_through_a_full_disk(const std::string &dir, const std::string &err_path)
{
    return test::in_child(30s, [&]() -> std::string {
        if (::geteuid() != 0) return "skip: mounting a tmpfs needs root";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "skip: no mount namespace of our own";
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) return "failed: no standard error file";
        const std::string path = dir + "/activity.log";
        ActivityLog log(path, 1, "Ann");
        log.write("before the disk filled");
        const std::string filler = dir + "/filler";
        const int fill = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'f');
        while (::write(fill, block.data(), block.size()) > 0) {}
        ::close(fill);
        for (int i = 0; i < 100; ++i) log.write("line " + std::to_string(i) + " " + std::string(80, 'x'));
        ::unlink(filler.c_str());
        log.write("after room was made");
        return test::slurp(path);
    });
}

TEST(ActivityLog, AFullDiskLosesWholeLinesAndSaysSoOnStandardError)
{
    test::TempDir dir;
    const std::string logs = dir.file("logs");
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    const std::string text = log_through_a_full_disk(logs, dir.file("stderr"));
    if (text.starts_with("skip: ")) GTEST_SKIP() << text;
    ASSERT_FALSE(text.starts_with("failed: ")) << text;

    const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 1 "Ann": (.*))");
    std::vector<std::string> events;
    int cut = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, stamped) &&
            (m[1] == "before the disk filled" || m[1] == "after room was made" ||
             std::regex_match(m[1].str(), std::regex("line \\d+ x{80}")))) {
            events.push_back(m[1]);
        } else {
            ++cut;  // the one line the disk filled up in
        }
    }
    EXPECT_LE(cut, 1) << text;
    ASSERT_GE(events.size(), 2u) << text;
    EXPECT_EQ(events.front(), "before the disk filled");
    EXPECT_EQ(events.back(), "after room was made") << text;
    EXPECT_LT(events.size(), 102u) << "the disk never filled";

    const std::string said = dir.read("stderr");
    const std::regex expected("bbs-host: activity log " + logs + "/activity.log is losing lines: No space left on device\n"
                              "bbs-host: activity log " + logs + "/activity.log written again, \\d+ lines lost\n");
    EXPECT_TRUE(std::regex_match(said, expected)) << said;
}

}  // namespace
}  // namespace kelmo
