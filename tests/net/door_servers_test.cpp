// Door servers: a door of DOORS.INI that is another board, reached over
// rlogin or telnet.  Against scripted servers here (the handshake and the
// negotiation byte for byte), a second kelmo board's --rlogin, and
// Debian's in.rlogind and telnetd started on loopback by a one-call inetd.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/door_board.h"
#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"

namespace kelmo::test {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kInetd = KELMO_BIN_DIR "/inetd_once";
const std::string kChoiceStatus = "Arrows or 8/2 move the bar";

// A server of the test's own on a loopback port: takes one call and keeps
// what it was sent.
struct ScriptedServer {
    // -1 means no descriptor is held. port starts at 0 and is filled in by loopback_listener, so a
    // test can put it in a door's URL.
    int listener = -1, call = -1, port = 0;
    std::string got;

    ScriptedServer()
    {
        listener = loopback_listener(port);
        EXPECT_GE(listener, 0);
    }
    // A test that hangs up by closing call itself must set it back to -1, or the same number is
    // closed again here, perhaps after something else has been given it.
    ~ScriptedServer()
    {
        if (call >= 0) close(call);
        close(listener);
    }
    // Gives up after 20 seconds, so a board that never dials fails the test rather than hanging
    // it. Close-on-exec keeps later child processes from inheriting the call, which would hold the
    // connection open after close(call).
    bool accept_call()
    {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return false;
        call = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return call >= 0;
    }
    // Reads until got holds what; false at the deadline or the end.
    bool wait_for(const std::string &what)
    {
        // One deadline for the whole wait: left shrinks with each pass, so a peer that trickles
        // bytes cannot stretch it. got is never emptied, so text that came earlier is found at
        // once without reading.
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (got.find(what) == std::string::npos) {
            pollfd p{call, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return false;
            char buffer[4096];
            const ssize_t n = read(call, buffer, sizeof buffer);
            if (n <= 0) return false;
            got.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    void send(const std::string &bytes) { EXPECT_EQ(write(call, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

// more goes in as it stands, so each setting in it must end its own line. The key "game" has to
// match the door name the tests pass to DoorBoard.
std::string door_entry(const std::string &url, const std::string &more = "")
{
    return "game.connect=" + url + "\n" + more;
}

// Each case starts a server, a board whose door points at it and a caller, then compares all the
// bytes received. A NUL comes first, then two user names and TERMINAL/SPEED, each ended by a NUL.
TEST(DoorServers, TheRloginHandshakeIsMadeOfTheTemplatesInTheOrderAsked)
{
    struct Case { std::string more; std::string hello; };
    // The s suffix keeps the NULs; as plain C strings these would end at the first byte. In the
    // third case %u becomes Guest and %p the secret s3cret, and user_order puts the server's name
    // first: [kelmo]Guest, s3cret, xtrn=LORD/38400. A terminal with a speed of its own, as
    // ansi/115200, gets none added.
    const Case cases[] = {
        {"", "\0Guest\0Guest\0ansi/38400\0"s},
        {"game.charset=utf8\n", "\0Guest\0Guest\0xterm/38400\0"s},
        {"game.client_user=%p\ngame.server_user=[kelmo]%u\ngame.terminal=xtrn=LORD\ngame.user_order=server,client\n",
         "\0[kelmo]Guest\0s3cret\0xtrn=LORD/38400\0"s},
        {"game.client_user=%p\ngame.terminal=ansi/115200\n", "\0s3cret\0Guest\0ansi/115200\0"s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.more);
        ScriptedServer server;
        TempDir secrets;
        secrets.write("secret", "s3cret\n");
        // 0600 is needed: a secret file that others may read makes the door unavailable, as the
        // 0644 case further down shows.
        chmod(secrets.file("secret").c_str(), 0600);
        DoorBoard board("game", door_entry("rlogin://127.0.0.1:" + std::to_string(server.port),
                                           c.more + "game.secret=" + secrets.file("secret") + "\n"));
        TelnetClient caller = door_caller(board.port);
        ASSERT_TRUE(server.accept_call());
        ASSERT_TRUE(server.wait_for(c.hello.substr(c.hello.size() - 1))) << server.got;
        EXPECT_EQ(server.got, c.hello);
        // An rlogin server answers the handshake with a single zero byte; the text after it is for
        // the caller.
        server.send("\0welcome to the game\r\n"s);
        ASSERT_TRUE(caller.wait_for("welcome to the game")) << caller.text();
        caller.send("q\r");
        ASSERT_TRUE(server.wait_for("q\r")) << server.got;
        // Closing from the server's side is what the log calls "by itself"; a caller who leaves
        // and a time limit are logged in other words.
        close(server.call);
        server.call = -1;
        ASSERT_TRUE(caller.wait_for(kBoardGoodbye)) << caller.text();
        EXPECT_TRUE(board.wait_for_log("door \"game\" ended (by itself): the server closed the connection"))
            << board.log();
    }
}

TEST(DoorServers, TelnetIsNegotiatedAsAClientWithTheCallersTerminalAndWindow)
{
    // chars rather than ints, so the braces below build strings byte by byte; an int 255 would be
    // a narrowing error where char is signed.
    constexpr char IAC = '\xff', WILL = '\xfb', DO = '\xfd', WONT = '\xfc', SB = '\xfa', SE = '\xf0';
    ScriptedServer server;
    DoorBoard board("game", door_entry("telnet://127.0.0.1:" + std::to_string(server.port), "game.charset=utf8\n"));
    TelnetClient caller = door_caller(board.port, "XTERM", 100, 30);
    ASSERT_TRUE(server.accept_call());
    // Terminal type, window, echo, and an option the client does not do.
    server.send({IAC, DO, 24, IAC, DO, 31, IAC, WILL, 1, IAC, DO, 39});
    // The window goes out as two bytes for each side, high byte first: 100 by 30 is 0 100 0 30.
    ASSERT_TRUE(server.wait_for(std::string{IAC, SB, 31, 0, 100, 0, 30, IAC, SE})) << server.got;
    // Looked up anywhere in got, so the order of the answers does not matter: the terminal type is
    // offered, the server's echo accepted and option 39 declined.
    EXPECT_NE(server.got.find(std::string{IAC, WILL, 24}), std::string::npos);
    EXPECT_NE(server.got.find(std::string{IAC, DO, 1}), std::string::npos);
    EXPECT_NE(server.got.find(std::string{IAC, WONT, 39}), std::string::npos);
    server.send({IAC, SB, 24, 1, IAC, SE});
    ASSERT_TRUE(server.wait_for(std::string{IAC, SB, 24, 0} + "xterm" + std::string{IAC, SE})) << server.got;
    // The server's UTF-8 reaches the caller through their set; an IAC
    // the caller types is doubled, Enter is CR NUL.
    server.send("caf\xc3\xa9 \xe2\x95\x94 open\r\n");
    ASSERT_TRUE(caller.wait_for("caf\xc3\xa9 \xe2\x95\x94 open\r\n")) << caller.text();
    caller.send("x\r");
    // The suffix matters: without it the search would stop at the CR and not prove the NUL that
    // telnet wants after a bare one.
    ASSERT_TRUE(server.wait_for("x\r\0"s)) << server.got;
    // A window change in the middle of the door is passed on: 120 by 40 must reach the server
    // without it asking again.
    caller.send(subnegotiation(31, {0, 120, 0, 40}));
    ASSERT_TRUE(server.wait_for(std::string{IAC, SB, 31, 0, 120, 0, 40, IAC, SE})) << server.got;
    close(server.call);
    server.call = -1;
    ASSERT_TRUE(caller.wait_for(kBoardGoodbye)) << caller.text();
}

TEST(DoorServers, AServerThatCannotBeReachedOrSecretThatIsNotKeptIsNotAvailable)
{
    // Borrowed for its port number alone: once its listener is closed nothing answers there, and
    // connecting is refused.
    ScriptedServer closed;
    const std::string gone = "rlogin://127.0.0.1:" + std::to_string(closed.port);
    close(closed.listener);
    // A fresh socket, neither bound nor listening, gives the destructor a descriptor to close
    // while the port stays dead.
    closed.listener = socket(AF_INET, SOCK_STREAM, 0);
    TempDir secrets;
    secrets.write("open", "s3cret\n");
    chmod(secrets.file("open").c_str(), 0644);
    struct Case { std::string doors_ini; std::string logged; };
    // The cases about the secret and about game.command need no server, as the expected reasons
    // come from the settings themselves. Names under .invalid are reserved never to resolve, so
    // that look-up fails on any network.
    const Case cases[] = {
        {door_entry(gone), "cannot reach " + gone + ": Connection refused"},
        {door_entry("rlogin://no-such-host.invalid:513"), "cannot find rlogin://no-such-host.invalid:513"},
        {door_entry("rlogin://127.0.0.1:513", "game.secret=" + secrets.file("open") + "\ngame.client_user=%p\n"),
         "may be read by others (mode 0644; make it 0600)"},
        {door_entry("rlogin://127.0.0.1:513", "game.client_user=%p\n"), "%p names the password, but the door has no secret file"},
        {door_entry("ssh://127.0.0.1:22"), "game.connect=\"ssh://127.0.0.1:22\" is no rlogin://HOST:PORT or telnet://HOST:PORT"},
        {door_entry("rlogin://127.0.0.1:513", "game.command=/bin/true\n"), "a door is one or the other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doors_ini);
        DoorBoard board("game", c.doors_ini);
        TelnetClient caller = door_caller(board.port);
        ASSERT_TRUE(caller.wait_for("That door is not available.")) << caller.text();
        ASSERT_TRUE(caller.wait_for(kBoardGoodbye)) << caller.text();
        ASSERT_TRUE(board.wait_for_log("door \"game\" not available: ")) << board.log();
        EXPECT_NE(board.log().find(c.logged), std::string::npos) << board.log();
    }
}

// Another kelmo board taking rlogin callers from this one.
struct RloginPeer {
    TempDir dir;
    std::optional<HostProcess> host;
    int port = 0;
    RloginPeer()
    {
        copy_sample_board(dir);
        // Port 0 lets the system pick one, read back below from standard error. Nobody is a name
        // the tests never expect: a choice found under Guest shows that the name came over rlogin.
        host.emplace(std::vector<std::string>{kHost, "--rlogin", "127.0.0.1:0", "--rlogin-from", "127.0.0.1",
                                              "--settings", dir.path(), "--user", "Nobody", "--flags", "2", "--log",
                                              dir.file("activity.log"), "--run-dir", dir.file("run"), "KELMO"});
        EXPECT_TRUE(host->wait_for_err("(rlogin)\n")) << host->err();
        port = listening_port(host->err(), "rlogin");
    }
    std::string log() const { return dir.read("activity.log"); }
};

TEST(DoorServers, AnotherKelmoBoardIsADoorAndTheLineIsStoredThereUnderTheCallersName)
{
    RloginPeer peer;
    DoorBoard board("other", "other.connect=rlogin://127.0.0.1:" + std::to_string(peer.port) + "\nother.nodes=1\n");
    TelnetClient c = door_caller(board.port, "ANSI");
    ASSERT_TRUE(c.wait_for(kChoiceStatus)) << c.text() << board.log();
    {  // the sysop watching the node sees the other board's screen
        PtyProcess spy({kHost, "--spy", "1", "--run-dir", board.dir.file("run")}, 80, 26);
        EXPECT_TRUE(spy.wait_for("Arrows or 8/2")) << spy.output();
        // Ctrl-] ends the spy with status 0 and leaves the caller in the door.
        spy.type("\x1d");
        EXPECT_EQ(spy.wait_exit(), 0);
    }
    TelnetClient second = door_caller(board.port);  // one caller at once
    ASSERT_TRUE(second.wait_for("That door is busy, please try again later.")) << second.text();
    // Space changes the first flag and Enter confirms, turning the sample board's 0,1,1,0,0 into
    // 1,1,1,0,0. Sent this late because the first caller has to hold the door's one place until
    // the second is refused.
    c.send(" ");
    c.send("\r");
    ASSERT_TRUE(c.wait_for(kBoardGoodbye)) << c.text();
    EXPECT_NE(peer.dir.read("KELMO!.INI").find("\nGuest=1,1,1,0,0"), std::string::npos) << peer.dir.read("KELMO!.INI");
    EXPECT_NE(peer.log().find("rlogin caller from 127.0.0.1:"), std::string::npos) << peer.log();
    ASSERT_TRUE(board.wait_for_log("door \"other\" ended (by itself): the server closed the connection")) << board.log();
    EXPECT_NE(board.log().find("door \"other\" started: rlogin://127.0.0.1:" + std::to_string(peer.port) +
                               ", no time limit"),
              std::string::npos)
        << board.log();
}

TEST(DoorServers, HangingUpEitherWayOrTheDoorsTimeEndsTheConnection)
{
    for (const std::string how : {"caller hangs up", "time is up"}) {
        SCOPED_TRACE(how);
        RloginPeer peer;
        // 0.02 minutes is 1.2 seconds. Without that setting there is no limit, so in the other
        // pass the hang-up is what ends the door.
        DoorBoard board("other", "other.connect=rlogin://127.0.0.1:" + std::to_string(peer.port) +
                                     (how == "time is up" ? "\nother.minutes=0.02\n" : "\n"));
        TelnetClient c = door_caller(board.port, "ANSI");
        ASSERT_TRUE(c.wait_for(kChoiceStatus)) << c.text();
        if (how == "caller hangs up") {
            c.close_now();
            ASSERT_TRUE(board.wait_for_log("door \"other\" ended (caller gone): the connection closed")) << board.log();
            EXPECT_TRUE(board.wait_for_log("caller gone (hang-up), session ended")) << board.log();
        } else {
            // Running out of the door's time does not cut the call off at once: the caller still
            // gets this message and the board's goodbye.
            ASSERT_TRUE(c.wait_for("Your time in that door is up.")) << c.text();
            ASSERT_TRUE(c.wait_for(kBoardGoodbye)) << c.text();
            EXPECT_TRUE(board.wait_for_log("door \"other\" ended (its time is up): the connection closed")) << board.log();
        }
        // In both passes the peer sees its rlogin connection go, and logs that as its own caller
        // hanging up.
        EXPECT_TRUE(peer.dir.wait_for("activity.log", "caller gone (hang-up)")) << peer.log();
    }
}

// The door check reaches a door server as a caller would.
TEST(DoorServers, TheDoorCheckSeesAnotherBoardsFirstScreen)
{
    RloginPeer peer;
    TempDir board;
    copy_sample_board(board);
    board.write("DOORS.INI", "other.connect=rlogin://127.0.0.1:" + std::to_string(peer.port) + "\n");
    const ProcessResult r = run_process({kHost, "--check-door", "other", "--settings", board.path(), "--user", "Ann"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    for (const std::string line : {"door \"other\": rlogin://127.0.0.1:", "K E L M O",
                                   "hang-up: the board closed the connection when the caller hung up",
                                   "no findings: the door looks right"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_TRUE(peer.dir.wait_for("activity.log", "caller gone (hang-up)")) << peer.log();
    // Ann reaches the peer's log through the rlogin handshake, as the peer itself was started with
    // --user Nobody.
    EXPECT_NE(peer.log().find("\"Ann\""), std::string::npos) << peer.log();
}

bool root() { return geteuid() == 0; }

TEST(DoorServers, DebiansRlogindTrustsTheBoardAndGivesTheCallerAShell)
{
    const std::string rlogind = "/usr/sbin/in.rlogind";
    if (access(rlogind.c_str(), X_OK) != 0) GTEST_SKIP() << "rsh-redone-server is not installed";
    if (!root()) GTEST_SKIP() << "in.rlogind runs as root and trusts only a reserved port: run as root";
    TempDir home;  // root's home for rlogind alone: an .rhosts trusting Guest here
    // The trust has to name the board's side: Guest is the client user it sends by default. Both
    // spellings of the host are listed, since the loopback address may or may not be turned into a
    // name.
    home.write(".rhosts", "localhost Guest\n127.0.0.1 Guest\n");
    chmod(home.file(".rhosts").c_str(), 0600);
    chmod(home.path().c_str(), 0700);
    HostProcess inetd({kInetd, "--home", home.path(), rlogind});
    const int port = wait_for_listening_port(inetd);
    ASSERT_NE(port, 0) << inetd.err();
    // server_user=root asks for the account whose home was replaced above; the client user stays
    // Guest, as .rhosts has it.
    DoorBoard board("shell", "shell.connect=rlogin://127.0.0.1:" + std::to_string(port) + "\nshell.server_user=root\n");
    TelnetClient c = door_caller(board.port, "XTERM");
    // The shell has to work out 6*7: the echo of the typed line holds the sum, not kelmo-42, so a
    // match proves that a command ran.
    c.send("echo kelmo-$((6*7))\r");
    ASSERT_TRUE(c.wait_for("kelmo-42")) << c.text() << inetd.err() << board.log();
    c.send("exit\r");
    ASSERT_TRUE(c.wait_for(kBoardGoodbye)) << c.text();
    EXPECT_TRUE(board.wait_for_log("door \"shell\" ended (by itself): the server closed the connection")) << board.log();
}

TEST(DoorServers, DebiansTelnetdShowsItsLoginPrompt)
{
    const std::string telnetd = "/usr/sbin/telnetd";
    if (access(telnetd.c_str(), X_OK) != 0) GTEST_SKIP() << "inetutils-telnetd is not installed";
    if (!root()) GTEST_SKIP() << "telnetd runs login as root: run as root";
    HostProcess inetd({kInetd, telnetd});
    const int port = wait_for_listening_port(inetd);
    ASSERT_NE(port, 0) << inetd.err();
    DoorBoard board("system", "system.connect=telnet://127.0.0.1:" + std::to_string(port) + "\n");
    TelnetClient c = door_caller(board.port, "XTERM");
    // Nobody logs on: the prompt is enough, and the hang-up right after it makes the door end as
    // "caller gone".
    ASSERT_TRUE(c.wait_for("login: ")) << c.text() << inetd.err() << board.log();
    c.close_now();
    EXPECT_TRUE(board.wait_for_log("door \"system\" ended (caller gone): the connection closed")) << board.log();
}

}  // namespace
}  // namespace kelmo::test
