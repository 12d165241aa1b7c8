// The listener as a systemd service: readiness and stopping told on
// NOTIFY_SOCKET, and a rotated log reopened on SIGHUP and followed by the
// nodes.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {
namespace {

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";

// A listener on a copy of the sample board, logging to activity.log.
struct Board {
    TempDir dir;
    std::optional<HostProcess> host;
    int port = 0;

    explicit Board(const std::vector<std::string> &env = {})
    {
        copy_sample_board(dir);
        host.emplace(std::vector<std::string>{kHost, "--listen", "127.0.0.1:0", "--settings", dir.path(),
                                              "--user", "Guest", "--flags", "2", "--log",
                                              dir.file("activity.log"), "--run-dir", dir.file("run"),
                                              "--per-address", "0", "KELMO"},
                     std::map<int, int>{}, env);
        port = wait_for_listening_port(*host);
        EXPECT_NE(port, 0) << host->err();
    }
    bool wait_for_log(const std::string &file, const std::string &what) const
    {
        return dir.wait_for(file, what);
    }
};

// The datagram socket systemd would listen on.
class NotifySocket {
public:
    explicit NotifySocket(const std::string &path) : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    }
    ~NotifySocket() { close(fd_); }
    // The next datagram, or "" at the deadline.
    std::string next()
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return "";
        char buffer[4096];
        ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }

private:
    int fd_;
};

TelnetClient caller(const Board &b)
{
    TelnetClient c(b.port);
    EXPECT_TRUE(c.wait_for(kFirstStatus));
    return c;
}

TEST(Service, TellsSystemdWhenCallersCanConnectAndWhenItStops)
{
    TempDir sockets;
    NotifySocket notify(sockets.file("notify"));
    Board b({"NOTIFY_SOCKET=" + sockets.file("notify")});
    const std::string ready = notify.next();
    EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
    EXPECT_NE(ready.find("STATUS=listening on 127.0.0.1:" + std::to_string(b.port)), std::string::npos)
        << ready;
    TelnetClient c = caller(b);  // ready meant it
    b.host->send_signal(SIGTERM);
    EXPECT_EQ(notify.next(), "STOPPING=1");
    EXPECT_EQ(b.host->wait_exit(), 0) << b.host->err();
}

TEST(Service, EveryLineAfterSighupGoesToTheNewLogNodesLinesToo)
{
    Board b;
    TelnetClient before = caller(b);  // node 1, its session begun in the old file
    ASSERT_EQ(std::rename(b.dir.file("activity.log").c_str(), b.dir.file("activity.log.1").c_str()), 0);
    b.host->send_signal(SIGHUP);
    ASSERT_TRUE(b.wait_for_log("activity.log", "log reopened on SIGHUP"));

    TelnetClient after = caller(b);  // node 2
    before.close_now();
    ASSERT_TRUE(b.wait_for_log("activity.log", "node 1 \"Guest\": caller gone (hang-up), session ended"));
    after.close_now();
    ASSERT_TRUE(b.wait_for_log("activity.log", "node 2 \"Guest\": caller gone (hang-up), session ended"));
    const std::string old_log = b.dir.read("activity.log.1"), new_log = b.dir.read("activity.log");
    EXPECT_NE(old_log.find("node 1 \"Guest\": session started"), std::string::npos) << old_log;
    EXPECT_EQ(old_log.find("caller gone"), std::string::npos) << old_log;
    EXPECT_EQ(old_log.find("node 2"), std::string::npos) << old_log;
    EXPECT_NE(new_log.find("node 2 \"Guest\": connection from 127.0.0.1:"), std::string::npos) << new_log;

    b.host->send_signal(SIGTERM);  // SIGHUP left the listener serving
    EXPECT_EQ(b.host->wait_exit(), 0);
    EXPECT_TRUE(b.wait_for_log("activity.log", "listener stopped"));
}

}  // namespace
}  // namespace kelmo::test
