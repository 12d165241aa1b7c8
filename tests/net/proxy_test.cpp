// A board behind a load balancer: Debian's haproxy in front of --listen,
// speaking the PROXY protocol in both versions, and what happens without it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {
namespace {

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const char kHaproxy[] = "/usr/sbin/haproxy";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";

// A listener trusting 127.0.0.1 for PROXY headers.
struct ProxiedBoard {
    TempDir dir;
    std::optional<HostProcess> host;
    int port = 0;

    ProxiedBoard()
    {
        copy_sample_board(dir);
        host.emplace(std::vector<std::string>{
            kHost, "--listen", "127.0.0.1:0", "--proxy-from", "127.0.0.1", "--settings",
            dir.path(), "--user", "Guest", "--flags", "2", "--log", dir.file("activity.log"),
            "--run-dir", dir.file("run"), "KELMO"});
        port = wait_for_listening_port(*host);
        EXPECT_NE(port, 0) << host->err();
    }
    std::string log() const { return dir.read("activity.log"); }
    bool wait_for_log(const std::string &what) const
    {
        return dir.wait_for("activity.log", what, std::chrono::seconds(10));
    }
};

TEST(Proxy, HaproxyInFrontTellsTheCallersAddressInBothVersions)
{
    if (access(kHaproxy, X_OK) != 0) GTEST_SKIP() << "no haproxy installed";
    ProxiedBoard b;
    const int v1 = free_port(), v2 = free_port();
    const std::string server = "127.0.0.1:" + std::to_string(b.port);
    std::ofstream(b.dir.file("haproxy.cfg"))
        << "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 60s\n"
           "  timeout server 60s\n"
        << "listen v1\n  bind 127.0.0.1:" << v1 << "\n  server board " << server << " send-proxy\n"
        << "listen v2\n  bind 127.0.0.1:" << v2 << "\n  server board " << server
        << " send-proxy-v2\n";
    HostProcess haproxy({kHaproxy, "-db", "-f", b.dir.file("haproxy.cfg")});
    struct Case { int port; const char *from; };
    for (const Case &c : {Case{v1, "127.0.0.21"}, Case{v2, "127.0.0.22"}}) {
        std::optional<TelnetClient> caller;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!caller && std::chrono::steady_clock::now() < end) {
            try {
                caller.emplace(TelnetClient::from(c.from, c.port));
            } catch (const std::exception &) {
                poll(nullptr, 0, 50);  // haproxy is not listening yet
            }
        }
        ASSERT_TRUE(caller) << haproxy.err();
        EXPECT_TRUE(caller->wait_for(kFirstStatus)) << c.from << ": " << caller->text();
        EXPECT_TRUE(b.wait_for_log(std::string("connection from ") + c.from + ":")) << b.log();
        EXPECT_TRUE(b.wait_for_log(std::string("telnet caller from ") + c.from + ":")) << b.log();
    }
}

// From a trusted balancer the header must come; from anyone else a header
// is only bytes.
TEST(Proxy, TrustedSendersMustOpenWithAHeaderAndOthersAreNotBelieved)
{
    ProxiedBoard b;
    {
        TelnetClient no_header(b.port);
        no_header.send("hello\r\n");
        EXPECT_TRUE(no_header.wait_closed());
        EXPECT_EQ(no_header.text().find("Arrows"), std::string::npos);
    }
    EXPECT_TRUE(b.wait_for_log("closed: bad PROXY header: no PROXY signature")) << b.log();
    TelnetClient stranger = TelnetClient::from("127.0.0.3", b.port);
    stranger.send("PROXY TCP4 203.0.113.9 127.0.0.1 4000 23\r\n");
    EXPECT_TRUE(stranger.wait_for(kFirstStatus));
    EXPECT_TRUE(b.wait_for_log("connection from 127.0.0.3:"));
    EXPECT_EQ(b.log().find("203.0.113.9"), std::string::npos) << b.log();
    // A header that names the caller, written by hand, and the caller's
    // own bytes right behind it.
    TelnetClient proxied(b.port);
    proxied.send("PROXY TCP6 2001:db8::7 ::1 4711 23\r\n\xff\xfc\x18");
    EXPECT_TRUE(proxied.wait_for(kFirstStatus));
    EXPECT_TRUE(b.wait_for_log("connection from [2001:db8::7]:4711")) << b.log();
    EXPECT_TRUE(b.wait_for_log("telnet caller from [2001:db8::7]:4711, charset cp437 (no terminal type; probe: no answer in 1 s)"))
        << b.log();
}

}  // namespace
}  // namespace kelmo::test
