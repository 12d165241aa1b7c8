// The SSH front behind a load balancer and under a flood: HAProxy's PROXY
// header names the caller, one address's many connections leave room for
// others, and tries at once under back-off come no faster than one's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "board/fd.h"
#include "tests/ssh/ssh_board.h"

namespace kelmo::test {
namespace {

const char kHaproxy[] = "/usr/sbin/haproxy";

// A TCP connection from the loopback address from to port, or -1.
int connect_from(const std::string &from, const std::string &port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return close(fd), -1;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return close(fd), -1;
    return fd;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

TEST(SshLimits, BehindHaproxyTheCallersOwnAddressIsLoggedAndACallerWithoutAHeaderIsClosed)
{
    if (access(kHaproxy, X_OK) != 0) GTEST_SKIP() << "no haproxy installed";
    TempDir dir;
    copy_sample_board(dir);
    SshBoard board(dir, {"--proxy-from", "127.0.0.1"});
    ASSERT_TRUE(board.up()) << board.host().err();
    const int front = free_port();
    std::ofstream(dir.file("haproxy.cfg"))
        << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 60s\n  timeout server 60s\n"
        << "listen ssh\n  bind 127.0.0.1:" << front << "\n  server board 127.0.0.1:" << board.port()
        << " send-proxy-v2\n";
    HostProcess haproxy({kHaproxy, "-db", "-f", dir.file("haproxy.cfg")});
    std::vector<std::string> argv = board.ssh("guest", {"-tt", "-b", "127.0.0.33"});
    *std::find(argv.begin(), argv.end(), board.port()) = std::to_string(front);
    std::optional<PtyProcess> caller;
    // haproxy may not be listening yet.
    for (int attempt = 0; attempt < 50 && !caller; ++attempt) {
        caller.emplace(argv);
        if (!caller->wait_for("Arrows or 8/2 move the bar", std::chrono::seconds(2))) {
            if (caller->output().find("Connection refused") == std::string::npos) break;
            caller.reset();
            poll(nullptr, 0, 100);
        }
    }
    ASSERT_TRUE(caller && caller->output().find("Arrows or 8/2 move the bar") != std::string::npos)
        << (caller ? caller->output() : "") << haproxy.err();
    EXPECT_TRUE(board.log_has("SSH caller from 127.0.0.33:")) << board.log();
    EXPECT_TRUE(board.log_has("connection from 127.0.0.33:")) << board.log();
    ProcessResult who = run_process({kHost, "--who", "--run-dir", dir.file("run")});
    EXPECT_NE(who.out.find(" 127.0.0.33:"), std::string::npos) << who.out << who.err;
    // From the balancer's own address the header must come first.
    ProcessResult direct = run_process(board.ssh("guest", {"--", "KELMO"}));
    EXPECT_EQ(direct.exit_status, 255) << direct.err;
    EXPECT_TRUE(board.log_has("closed: bad PROXY header")) << board.log();
}

TEST(SshLimits, ThreeHundredConnectionsFromOneAddressLeaveRoomForACallerFromAnother)
{
    TempDir dir;
    copy_sample_board(dir);
    SshBoard board(dir, {"--per-address", "2"});
    ASSERT_TRUE(board.up()) << board.host().err();
    std::vector<Fd> flood;
    for (int i = 0; i < 300; ++i) {
        flood.emplace_back(connect_from("127.0.0.40", board.port()));
        ASSERT_GE(flood.back().get(), 0) << i;
    }
    EXPECT_TRUE(board.log_has("connection from 127.0.0.40:")) << board.log();
    EXPECT_TRUE(board.log_has(" refused: 2 SSH connections from that address logging on already")) << board.log();
    PtyProcess caller(board.ssh("guest", {"-tt", "-b", "127.0.0.41"}));
    toggle_item_two(caller);
    EXPECT_TRUE(dir.wait_for("KELMO!.INI", "Guest=0,0,1,0,0\n")) << caller.output();
    EXPECT_TRUE(board.log_has("SSH caller from 127.0.0.41:")) << board.log();
}

TEST(SshLimits, FortyTriesAtOnceUnderBackOffAreAnsweredNoFasterThanOnesTriesAgain)
{
    TempDir dir;
    copy_sample_board(dir);
    add_ann(dir);
    SshBoard board(dir, {"--users", dir.file("users.ini")});
    ASSERT_TRUE(board.up()) << board.host().err();
    const std::string failed = "log-on failed for \"Ann Smith\" from 127.0.0.50:";
    // Three failures from the address: the next try waits 2 s.
    for (int i = 0; i < 3; ++i)
        run_process(SshBoard::with_password("wrong pass " + std::to_string(i),
                                            board.ssh("Ann Smith", {"-b", "127.0.0.50", "-o", "NumberOfPasswordPrompts=1"})));
    ASSERT_TRUE(board.log_has(failed, 3)) << board.log();
    std::vector<std::unique_ptr<HostProcess>> tries;
    for (int i = 0; i < 40; ++i)
        tries.push_back(std::make_unique<HostProcess>(SshBoard::with_password(
            "wrong again", board.ssh("Ann Smith", {"-b", "127.0.0.50", "-o", "NumberOfPasswordPrompts=1"}))));
    // One connection would be answered after 2 s, then after 4 s more: so
    // would the forty, one at a time.
    ASSERT_TRUE(board.log_has(failed, 4)) << board.log();
    const auto window = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < window) {
        ASSERT_EQ(count(board.log(), failed), 4u) << board.log();
        poll(nullptr, 0, 50);
    }
    // The tries that would wait beyond 5 minutes are sent off at once.
    EXPECT_TRUE(board.log_has("log-on from 127.0.0.50 refused: too many failed log-ons")) << board.log();
    EXPECT_EQ(board.log().find("SSH caller from"), std::string::npos) << board.log();
}

}  // namespace
}  // namespace kelmo::test
