// The log-on's own deadline: a caller who stops typing is let go when the
// whole log-on's time is up.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "board/link/fd_link.h"
#include "board/logon/logon.h"
#include "tests/support/process.h"

namespace kelmo {
namespace {

TEST(LogonDeadline, ACallerWhoStopsTypingIsLetGoWhenTheTimeIsUp)
{
    test::TempDir dir;
    ActivityLog log(dir.file("activity.log"), 3, "");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    FdLink caller(pair[0], pair[0]);
    ASSERT_EQ(write(pair[1], "Ann Smi", 7), 7);  // and then nothing
    LogonConfig config{dir.file("users.ini"), false, 2, std::chrono::milliseconds(200)};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(log_on(caller, config, log, "127.0.0.1:5555"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::seconds(5));
    char sent[256] = {};
    const ssize_t n = read(pair[1], sent, sizeof sent);
    EXPECT_EQ(std::string(sent, n > 0 ? static_cast<size_t>(n) : 0),
              "Name: Ann Smi\r\nGoodbye.\r\n");
    close(pair[0]);
    close(pair[1]);
    EXPECT_NE(dir.read("activity.log").find("log-on from 127.0.0.1:5555 took too long"),
              std::string::npos);
}

}  // namespace
}  // namespace kelmo
