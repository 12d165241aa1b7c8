// rlogin callers handed over by other boards: scripted handshakes and
// Debian's rlogin client on a pseudo-terminal.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {
namespace {

using namespace std::string_literals;

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";

// A board taking rlogin callers from 127.0.0.1 only.
struct RloginBoard {
    TempDir dir;
    std::optional<HostProcess> host;
    int port = 0;

    // bound: file permissions hold for the board, root's too.
    explicit RloginBoard(std::vector<std::string> extra = {}, bool bound = false)
    {
        copy_sample_board(dir);
        std::vector<std::string> argv = {kHost, "--rlogin", "127.0.0.1:0", "--rlogin-from",
                                         "127.0.0.1", "--settings", dir.path(), "--flags", "2",
                                         "--log", dir.file("activity.log"), "--run-dir",
                                         dir.file("run"), "--per-address", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"KELMO", "KELMORUN"});
        host.emplace(bound ? bound_by_permissions(argv) : argv);
        EXPECT_TRUE(host->wait_for_err("(rlogin)\n")) << host->err();
        port = listening_port(host->err(), "rlogin");
    }
    std::string log() const { return dir.read("activity.log"); }
    bool wait_for_log(const std::string &what) const
    {
        return dir.wait_for("activity.log", what, std::chrono::seconds(10));
    }
};

// No --user: every rlogin caller is named by their board, and the
// listener's own lines name nobody.
TEST(Rlogin, TheHandshakeNamesTheCallerAndTheirTerminal)
{
    RloginBoard b;
    TelnetClient c(b.port);
    // The handshake, then a window-size message and keys in the same write:
    // only the keys reach the choice screen.
    c.send("\0ann\0Ann Smith\0xterm/38400\0"s + "\xff\xffss\0\x19\0\x50\0\0\0\0"s);
    ASSERT_TRUE(c.wait_for_raw("\0"s));
    EXPECT_EQ(c.raw()[0], '\0');
    ASSERT_TRUE(c.wait_for(kFirstStatus)) << c.text();
    EXPECT_NE(c.text().find("\xe2\x95\x94"), std::string::npos);  // xterm: UTF-8
    c.send(" \xff\xffss\0\x19\0\x50\0\0\0\0\r"s);  // untags item 1 of the stored 1,0,1,0,1
    EXPECT_TRUE(c.wait_closed());
    EXPECT_TRUE(b.wait_for_log("session ended"));
    EXPECT_NE(b.dir.read("KELMO!.INI").find("Ann Smith=0,0,1,0,1\n"), std::string::npos)
        << b.dir.read("KELMO!.INI");
    EXPECT_NE(b.log().find("rlogin caller from 127.0.0.1:"), std::string::npos) << b.log();
    EXPECT_NE(b.log().find("(\"ann\" there), charset utf8 (terminal type \"xterm\")"),
              std::string::npos) << b.log();
    EXPECT_NE(b.log().find(" node 1: connection from 127.0.0.1:"), std::string::npos) << b.log();
    EXPECT_EQ(b.log().find("\"\""), std::string::npos) << b.log();
}

TEST(Rlogin, BadHandshakesAndStrangersAreRefusedAndLogged)
{
    RloginBoard b({"--user", "Guest"});
    struct Case { std::string sent; bool close; const char *logged; };
    const Case cases[] = {
        {"\0ann\0"s + std::string(65, 'x') + "\0xterm\0"s, false, "server user longer than 64 bytes"},
        {"\0ann\0Ann Smith\0"s, true, "bad rlogin handshake: no terminal type"},
        {"ann\0Ann\0xterm\0"s, false, "it does not open with a NUL"},
        {"\0ann\0 Ann\0xterm\0"s, false, "turned away"},  // no caller's name
        {"\0ann\0\0xterm\0"s, false, "refused: the rlogin handshake names no caller"},
    };
    for (const Case &c : cases) {
        TelnetClient client(b.port);
        client.send(c.sent);
        if (c.close) shutdown(client.fd(), SHUT_WR);
        EXPECT_TRUE(client.wait_closed()) << c.logged;
        EXPECT_EQ(client.text().find("Arrows"), std::string::npos) << c.logged;  // not --user
        EXPECT_TRUE(b.wait_for_log(c.logged)) << b.log();
    }
    // Only the boards of --rlogin-from are let in.
    TelnetClient stranger = TelnetClient::from("127.0.0.9", b.port);
    stranger.send("\0ann\0Ann Smith\0xterm\0"s);
    EXPECT_TRUE(stranger.wait_closed());
    EXPECT_TRUE(stranger.raw().empty());
    EXPECT_TRUE(b.wait_for_log("connection from 127.0.0.9:"));
    EXPECT_NE(b.log().find("refused: not an address rlogin callers are taken from"), std::string::npos);
}

// With a users file the name must be one of its callers, who then has its
// flags; nobody is asked for a password.
TEST(Rlogin, WithAUsersFileOnlyItsCallersComeIn)
{
    TempDir users;
    ProcessResult added = run_process({kHost, "--add-user", "Ann Smith", "--users",
                                       users.file("users.ini"), "--flags", "2"},
                                      "secret pass\n");
    ASSERT_EQ(added.exit_status, 0) << added.err;
    added = run_process({kHost, "--add-user", "Zo\xC3\xAB", "--users", users.file("users.ini")}, "secret pass\n");
    ASSERT_EQ(added.exit_status, 0) << added.err;
    RloginBoard b({"--users", users.file("users.ini"), "--rlogin-from", "10.0.0.0/8"}, true);
    EXPECT_NE(b.host->err().find("bbs-host: warning: --rlogin-from 10.0.0.0/8 is a wide range: anyone "
                                 "there could call in as any caller of the users file"),
              std::string::npos) << b.host->err();
    {
        TelnetClient known(b.port);
        known.send("\0ann\0ann smith\0ansi/9600\0"s);
        EXPECT_TRUE(known.wait_for(kFirstStatus)) << known.text();
        EXPECT_EQ(known.text().find("Password"), std::string::npos);
    }
    {
        // A board naming its caller in PC bytes: "Zoë".
        TelnetClient pc(b.port);
        pc.send("\0zoe\0Zo\x89\0ansi\0"s);
        EXPECT_TRUE(pc.wait_for(kFirstStatus)) << pc.text();
        EXPECT_TRUE(b.wait_for_log("\"Zo\xC3\xAB\": session started")) << b.log();
    }
    TelnetClient stranger(b.port);
    stranger.send("\0bob\0Bob\0ansi\0"s);
    EXPECT_TRUE(stranger.wait_for("You cannot call this board under that name."));
    EXPECT_TRUE(stranger.wait_closed());
    EXPECT_TRUE(b.wait_for_log("caller \"Bob\" from 127.0.0.1:"));
    EXPECT_NE(b.log().find("turned away: not in the users file"), std::string::npos);
    // No name is no log-on prompt.
    TelnetClient nameless(b.port);
    nameless.send("\0ann\0\0ansi\0"s);
    EXPECT_TRUE(nameless.wait_closed());
    EXPECT_EQ(nameless.text(), "");
    EXPECT_TRUE(b.wait_for_log("names no caller"));
    // A users file the board cannot read is said, not taken for a stranger.
    ASSERT_EQ(chmod(users.file("users.ini").c_str(), 0), 0);
    TelnetClient unchecked(b.port);
    unchecked.send("\0ann\0Ann Smith\0ansi\0"s);
    EXPECT_TRUE(unchecked.wait_for("The board cannot check names just now."));
    EXPECT_TRUE(unchecked.wait_closed());
    EXPECT_EQ(unchecked.text().find("You cannot call"), std::string::npos);
    EXPECT_TRUE(b.wait_for_log("users.ini: Permission denied"));
}

TEST(Rlogin, DebiansClientCallsIn)
{
    const char kClient[] = "/usr/bin/rsh-redone-rlogin";
    if (access(kClient, X_OK) != 0) GTEST_SKIP() << "no rsh-redone-client installed";
    RloginBoard b({"--user", "Guest"});
    PtyProcess rlogin({kClient, "-4", "-l", "Cy Young", "-p", std::to_string(b.port), "127.0.0.1"});
    ASSERT_TRUE(rlogin.wait_for(kFirstStatus)) << rlogin.output() << b.log();
    rlogin.type("\x1b[B");
    rlogin.type(" ");
    ASSERT_TRUE(rlogin.wait_for("Space tags or untags an item")) << rlogin.output();
    rlogin.type("\r");
    rlogin.wait_exit();
    EXPECT_TRUE(b.wait_for_log("session ended"));
    EXPECT_NE(b.dir.read("KELMO!.INI").find("Cy Young=0,1,0,0,0\n"), std::string::npos)
        << b.dir.read("KELMO!.INI") << b.log();
}

}  // namespace
}  // namespace kelmo::test
