// A caller handed over on a socket: as a DOOR32 door of another BBS, and
// as a telnet socket from inetd; how a session ends when the caller goes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/vterm_screen.h"

namespace kelmo::test {
namespace {

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";
// Shown once a key has been handled: tests send a key and wait for this text to know it got
// through before they go on.
const std::string kSecondStatus = "Space tags or untags an item";
// The descriptor number the host finds its caller on; the "5" in the drop files has to agree with
// it.
constexpr int kHandle = 5;

// The order is fixed and the tests below count on it: the second line is the handle, the sixth the
// real name, the seventh the alias, the ninth the minutes left and the eleventh the node, hence
// "node 3" in the log.
std::string drop_file(const std::string &handle, const std::string &minutes = "30",
                      const std::string &alias = "Guest")
{
    return "2\r\n" + handle + "\r\n38400\r\nSome BBS\r\n17\r\nGus Test\r\n" + alias +
           "\r\n20\r\n" + minutes + "\r\n1\r\n3\r\n\r\n";
}

// A door session on a copy of the sample board, the caller on a socketpair.
struct Door {
    TempDir dir;
    std::optional<HostProcess> host;
    std::optional<TelnetClient> caller;

    explicit Door(std::vector<std::string> extra = {}, const std::string &drop = drop_file("5"),
                  int type = SOCK_STREAM, std::vector<std::string> env = {},
                  std::vector<std::string> modules = {"KELMO", "KELMORUN"})
    {
        copy_sample_board(dir);
        // Written in lower case but asked for as DOOR32.SYS, so a host that looked for the exact
        // name would find nothing.
        dir.write("door32.sys", drop);  // as BBS packages write it
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair), 0);
        std::vector<std::string> argv = {kHost, "--door32", dir.file("DOOR32.SYS"), "--settings",
                                         dir.path(), "--flags", "2", "--log",
                                         dir.file("activity.log"), "--run-dir", dir.file("run")};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), modules.begin(), modules.end());
        host.emplace(argv, std::map<int, int>{{kHandle, pair[1]}}, env);
        // This process must drop its copy, or the caller's end would never read end of file when
        // the host exits, and wait_closed would wait in vain.
        close(pair[1]);
        caller.emplace(TelnetClient::adopt(pair[0]));
    }
    // The default mark follows from the drop file: its node 3 and alias Guest. With --real-name
    // the log carries another name, so who has to be given.
    std::vector<std::string> events(const std::string &who = R"(node 3 "Guest")") const
    {
        return log_events(dir.read("activity.log"), who);
    }
    bool logged(const std::string &event) const
    {
        std::vector<std::string> e = events();
        return std::find(e.begin(), e.end(), event) != e.end();
    }
    std::string stored() const { return dir.read("KELMO!.INI"); }
};

TEST(Door32, ServesTheCallerOnTheHandedSocketWithoutNegotiating)
{
    Door d;
    ASSERT_TRUE(d.caller->wait_for(kFirstStatus));
    EXPECT_EQ(d.caller->raw().find('\xff'), std::string::npos);   // no telnet offers
    // In UTF-8 this corner of the frame would be the bytes e2 95 94 instead of the single c9.
    EXPECT_NE(d.caller->raw().find('\xc9'), std::string::npos);   // the frame in code page 437
    // Down, then Space: the second flag of the sample's 0,1,1,0,0 is untagged, giving the
    // 0,0,1,0,0 looked for below.
    d.caller->send("\x1b[B");
    d.caller->send(" ");
    ASSERT_TRUE(d.caller->wait_for(kSecondStatus));
    d.caller->send("\r");
    EXPECT_TRUE(d.caller->wait_closed());
    EXPECT_EQ(d.host->wait_exit(), 0) << d.host->err();
    EXPECT_NE(d.stored().find("Guest=0,0,1,0,0\n"), std::string::npos) << d.stored();
    std::vector<std::string> e = d.events();
    ASSERT_GE(e.size(), 2u);
    EXPECT_EQ(e[1].rfind("door caller on handle 5", 0), 0u) << e[1];
    // The caller's terminal never answers the question: code page 437.
    EXPECT_NE(e[1].find("charset cp437 (probe: no answer in 1 s)"), std::string::npos) << e[1];
}

TEST(Door32, RealNameNamesTheCaller)
{
    // No keys are sent: with KELMORUN alone the session runs to its end by itself, which
    // wait_closed and wait_exit rely on.
    Door d({"--real-name"}, drop_file("5"), SOCK_STREAM, {}, {"KELMORUN"});
    d.dir.write("KELMO!.INI", "Guest=0,0,0,0,1\nGus Test=1,0,0,0,0\n");
    EXPECT_TRUE(d.caller->wait_closed());
    EXPECT_EQ(d.host->wait_exit(), 0);
    EXPECT_NE(d.caller->text().find("Welcome back"), std::string::npos) << d.caller->text();
    EXPECT_FALSE(d.events(R"(node 3 "Gus Test")").empty());
}

TEST(Door32, BadDropFilesStopTheHostNamingTheFileAndLine)
{
    struct Case { const char *what; std::string drop; const char *says; };
    // An empty drop means no file is written. Four lines make the fifth the first one absent.
    // Handle 1 is open but no socket, 99 is not open at all. The 14 counts "Ann Smith", a NUL and
    // "Evil", which a plain literal would cut at the NUL. "\x9B" "2J" is split because 2 is a hex
    // digit and would be drawn into the escape.
    const std::vector<Case> cases = {
        {"missing", "", "cannot read"},
        {"short", "2\n5\n38400\nBBS\n", "line 5"},
        {"serial", "1\n5\n38400\nBBS\n1\nA B\nAb\n1\n30\n1\n1\n", "line 1"},
        {"handle not a socket", drop_file("1"), "line 2: handle 1 is not an open socket"},
        {"handle closed", drop_file("99"), "line 2: handle 99 is not an open socket"},
        {"no handle name", drop_file("5", "30", ""), "line 7"},
        {"name too long", drop_file("5", "30", std::string(36, 'n')), "line 7"},
        {"NUL in the name", drop_file("5", "30", std::string("Ann Smith\0Evil", 14)),
         "line 7: the caller's name \"Ann Smith\\x00Evil\" refused: it holds a control byte"},
        {"C1 control in the name", drop_file("5", "30", "Ann\xC2\x9B" "2J"), "line 7: the caller's name"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        copy_sample_board(dir);
        if (!c.drop.empty()) dir.write("DOOR32.SYS", c.drop);
        ProcessResult r = run_process({kHost, "--door32", dir.file("DOOR32.SYS"), "--settings",
                                       dir.path(), "--log", dir.file("activity.log"), "KELMO"});
        // Status 2 stands for a refused start. One newline means a single line of complaint, and
        // the absent log shows that the host gave up before opening it.
        EXPECT_EQ(r.exit_status, 2) << c.what;
        EXPECT_NE(r.err.find("DOOR32.SYS"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(dir.exists("activity.log")) << c.what;
    }
}

TEST(HangUp, AConfirmedChoiceIsStoredAndAnUnconfirmedOneIsNot)
{
    struct Case { const char *keys; bool stored; };
    const Case cases[] = {
        {" \r", true},     // Enter, then gone during the closing wipe
        {" \x1b", false},  // Escape, then gone
        {" ", false},      // gone mid-screen
    };
    for (const Case &c : cases) {
        Door d;
        ASSERT_TRUE(d.caller->wait_for(kFirstStatus));
        // Nothing is awaited between the keys and the hang-up, so the host still has the keys to
        // read when the caller is already gone. In the first case Enter is among them, and the
        // choice it confirms must be kept.
        d.caller->send(c.keys);
        d.caller->close_now();
        EXPECT_EQ(d.host->wait_exit(), 0) << c.keys;
        // The sample's line is Guest=0,1,1,0,0, and Space makes the first flag 1. Both forms are
        // checked, so that a lost or garbled line fails too.
        EXPECT_EQ(d.stored().find("Guest=1,1,1,0,0\n") != std::string::npos, c.stored)
            << c.keys << d.stored();
        EXPECT_EQ(d.stored().find("Guest=0,1,1,0,0\n") != std::string::npos, !c.stored) << c.keys;
        EXPECT_TRUE(d.logged("caller gone (hang-up), session ended")) << c.keys;
        // KELMORUN comes after KELMO in the module list, and must not run for a caller who has
        // gone.
        EXPECT_FALSE(d.logged("module \"KELMORUN\" started")) << c.keys;
    }
}

TEST(HangUp, SighupAndSigtermEndTheSessionAsAHangUp)
{
    for (int signal_number : {SIGHUP, SIGTERM}) {
        Door d;
        ASSERT_TRUE(d.caller->wait_for(kFirstStatus));
        // Leaves a choice tagged but unconfirmed when the signal comes, so the unchanged 0,1,1,0,0
        // below means that it was dropped.
        d.caller->send(" ");
        ASSERT_TRUE(d.caller->wait_for(kSecondStatus));
        d.host->send_signal(signal_number);
        EXPECT_EQ(d.host->wait_exit(), 0);
        EXPECT_TRUE(d.caller->wait_closed());
        EXPECT_NE(d.stored().find("Guest=0,1,1,0,0\n"), std::string::npos);
        // sigabbrev_np gives the name without its SIG: SIGHUP yields "HUP", which makes "caller
        // gone (SIGHUP), session ended".
        EXPECT_TRUE(d.logged(std::string("caller gone (SIG") + sigabbrev_np(signal_number) +
                             "), session ended"))
            << signal_number;
    }
}

TEST(HangUp, IdleCallersAndCallersOutOfTimeAreSentAway)
{
    struct Case { std::vector<std::string> options; std::string minutes; const char *told; const char *why; };
    // The third case passes no option: a 0 in the drop file alone has to bring the time limit.
    const Case cases[] = {
        {{"--idle-timeout", "0.3"}, "30", "Idle too long, goodbye.", "idle too long"},
        {{"--time-limit", "0.005"}, "30", "Your time is up, goodbye.", "time limit"},
        {{}, "0", "Your time is up, goodbye.", "time limit"},  // the drop file's minutes left
    };
    for (const Case &c : cases) {
        Door d(c.options, drop_file("5", c.minutes));
        EXPECT_TRUE(d.caller->wait_for(c.told)) << c.why;
        EXPECT_TRUE(d.caller->wait_closed()) << c.why;
        // On a line of its own in plain colours, whatever the art left there.
        VtermScreen screen;
        // The raw bytes are replayed on a terminal of the test's own, as the text alone cannot
        // tell colours or where the message landed. The cursor ends on the row below the message,
        // hence the - 1.
        screen.feed(d.caller->raw());
        const int row = screen.cursor().row - 1;
        EXPECT_EQ(screen.row_text(row), c.told) << c.why;
        EXPECT_EQ(screen.foreground(1, row).index, VtermScreen::kDefault) << c.why;
        EXPECT_EQ(screen.background(1, row).index, VtermScreen::kDefault) << c.why;
        EXPECT_EQ(d.host->wait_exit(), 0) << c.why;
        EXPECT_TRUE(d.logged(std::string("caller gone (") + c.why + "), session ended")) << c.why;
        EXPECT_NE(d.stored().find("Guest=0,1,1,0,0\n"), std::string::npos) << c.why;
    }
}

TEST(Output, AColumnSweepWipeTakesOneWritePerPauseStep)
{
    const char *faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (access(faketime, R_OK) != 0) GTEST_SKIP() << "needs Debian's faketime";
    // At second 1 the wipe draws once: the first number of the unseeded
    // generator picks the column sweep.
    Door d({}, drop_file("5"), SOCK_SEQPACKET,
           {std::string("LD_PRELOAD=") + faketime, "FAKETIME=2026-01-01 10:00:01",
            "FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC",
            "ASAN_OPTIONS=verify_asan_link_order=0"},  // the sanitizer build wants to come first
           {"KELMO"});
    ASSERT_TRUE(d.caller->wait_for(kFirstStatus));
    d.caller->send(" ");
    ASSERT_TRUE(d.caller->wait_for(kSecondStatus));
    // The socket is SOCK_SEQPACKET, which keeps each write a message of its own, so packets stand
    // for writes. Those counted before Enter are taken off, and KELMO is the sole module, so no
    // later one adds to the number.
    const int before = d.caller->packets();
    d.caller->send("\r");
    EXPECT_TRUE(d.caller->wait_closed());
    const int writes = d.caller->packets() - before;
    // Fewer than 81 writes point to another wipe, more than 82 to a pause step split over several
    // writes.
    EXPECT_GE(writes, 81) << "not the column sweep";
    EXPECT_LE(writes, 82);
    EXPECT_NE(d.stored().find("Guest=1,1,1,0,0\n"), std::string::npos);
}

TEST(TelnetOnStdin, ServesTheSocketInetdHandsOver)
{
    TempDir dir;
    copy_sample_board(dir);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // One socket serves as both standard input and output, as inetd hands it over. User and node
    // come from the command line, as there is no drop file to name them.
    HostProcess host({kHost, "--telnet", "--node", "7", "--settings", dir.path(), "--user", "Guest",
                      "--flags", "2", "--log", dir.file("activity.log"), "--run-dir",
                      dir.file("run"), "KELMO"},
                     {{0, pair[1]}, {1, pair[1]}});
    close(pair[1]);
    TelnetClient c = TelnetClient::adopt(pair[0]);
    ASSERT_TRUE(c.wait_for_raw(iac(253, 24)));  // DO TERMINAL-TYPE
    c.send(iac(252, 24));                       // WONT: no waiting for it
    ASSERT_TRUE(c.wait_for(kFirstStatus));
    c.send(" ");
    ASSERT_TRUE(c.wait_for(kSecondStatus));
    c.send("\r\n");
    EXPECT_TRUE(c.wait_closed());
    EXPECT_EQ(host.wait_exit(), 0) << host.err();
    EXPECT_NE(dir.read("KELMO!.INI").find("Guest=1,1,1,0,0\n"), std::string::npos);
    std::vector<std::string> e = log_events(dir.read("activity.log"), R"(node 7 "Guest")");
    ASSERT_GE(e.size(), 2u);
    // It says "local" because a socketpair has no network address, and "no terminal type" because
    // of the WONT above.
    EXPECT_EQ(e[1], "telnet caller from local, charset cp437 (no terminal type; probe: no answer in 1 s)");
}

// A node as inetd starts one, with its caller on the choice screen.
struct InetdNode {
    std::optional<HostProcess> host;
    std::optional<TelnetClient> caller;

    // Returns once the choice screen is up, so the node has settled its number by then and an
    // InetdNode started afterwards meets it. Nodes given the same dir share its log and run
    // directory.
    InetdNode(const TempDir &dir, const std::string &node)
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        host.emplace(std::vector<std::string>{kHost, "--telnet", "--node", node, "--settings",
                                              dir.path(), "--user", "Guest", "--flags", "2",
                                              "--log", dir.file("activity.log"), "--run-dir",
                                              dir.file("run"), "KELMO"},
                     std::map<int, int>{{0, pair[1]}, {1, pair[1]}});
        close(pair[1]);
        caller.emplace(TelnetClient::adopt(pair[0]));
        EXPECT_TRUE(caller->wait_for_raw(iac(253, 24)));
        caller->send(iac(252, 24));
        EXPECT_TRUE(caller->wait_for(kFirstStatus)) << host->err();
    }
    // Hangs up; the node's exit status.
    int hang_up()
    {
        caller->close_now();
        return host->wait_exit();
    }
};

// The events of node's lines in the log.
std::vector<std::string> node_events(const TempDir &dir, int node)
{
    // The space after the number keeps node 1 from matching node 12. Lines of each process that
    // used the number are returned, in the order of the log.
    const std::string mark = " node " + std::to_string(node) + " \"Guest\": ";
    std::vector<std::string> out;
    std::istringstream lines(dir.read("activity.log"));
    for (std::string line; std::getline(lines, line);)
        if (size_t at = line.find(mark); at != std::string::npos)
            out.push_back(line.substr(at + mark.size()));
    return out;
}

TEST(TelnetOnStdin, NodeAutoTakesTheLowestNodeNoOtherNodeHolds)
{
    TempDir dir;
    copy_sample_board(dir);
    std::optional<InetdNode> first(std::in_place, dir, "auto");
    InetdNode second(dir, "auto");
    EXPECT_FALSE(node_events(dir, 1).empty());
    EXPECT_FALSE(node_events(dir, 2).empty());
    EXPECT_TRUE(std::filesystem::exists(dir.file("run/node-1.sock")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("run/node-2.sock")));
    // hang_up waits for the exit, so node 1 is let go before the third node looks for a free
    // number.
    EXPECT_EQ(first->hang_up(), 0);
    first.reset();
    InetdNode third(dir, "auto");  // node 1 is free again
    // Node 2 is still held, so third has to get 1: its "session started" is the second one under
    // that number, after the one from first.
    const std::vector<std::string> one = node_events(dir, 1);
    EXPECT_EQ(std::count(one.begin(), one.end(), std::string("session started")), 2);
    EXPECT_EQ(second.hang_up(), 0);
    EXPECT_EQ(third.hang_up(), 0);
}

TEST(TelnetOnStdin, ASecondNodeOnTheSameNumberIsNotTakenForASpy)
{
    TempDir dir;
    copy_sample_board(dir);
    InetdNode first(dir, "1");
    InetdNode second(dir, "1");
    EXPECT_TRUE(second.host->wait_for_err("no watch socket: node 1 is in use by another process"))
        << second.host->err();
    EXPECT_EQ(second.hang_up(), 0);
    EXPECT_EQ(first.hang_up(), 0);
    // Finding out that the number is taken must not show up as a spy in the log of the node that
    // holds it.
    for (const std::string &e : node_events(dir, 1))
        EXPECT_EQ(e.find("spy attached"), std::string::npos) << e;
}

// Without --log, a hand-run node says it records nothing; under inetd,
// whose standard error is the caller's socket, the caller never sees it.
TEST(TelnetOnStdin, WithoutALogSaysSoButNeverToTheCaller)
{
    TempDir dir;
    copy_sample_board(dir);
    for (const bool inetd : {false, true}) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::map<int, int> fds = {{0, pair[1]}, {1, pair[1]}};
        // As inetd does it: standard error is the caller's socket too, so a message written there
        // would reach the caller.
        if (inetd) fds[2] = pair[1];
        HostProcess host({kHost, "--telnet", "--settings", dir.path(), "--user", "Guest", "--flags", "2",
                          "--run-dir", dir.file("run"), "--charset", "cp437", "KELMO"},
                         fds);
        close(pair[1]);
        TelnetClient c = TelnetClient::adopt(pair[0]);
        ASSERT_TRUE(c.wait_for_raw(iac(253, 24)));
        c.send(iac(252, 24));
        ASSERT_TRUE(c.wait_for(kFirstStatus)) << c.text();
        c.close_now();
        EXPECT_EQ(host.wait_exit(), 0);
        EXPECT_EQ(c.text().find("no activity log"), std::string::npos) << c.text();
        // The left side is true when the message is absent. Run by hand it must be there (false ==
        // false); under inetd it must not (true == true).
        EXPECT_EQ(host.err().find("bbs-host: no activity log") == std::string::npos, inetd) << host.err();
    }
}

// Callers as inetd or kelmo.socket serves them, a process each, on real
// TCP connections from chosen loopback addresses.
struct InetdBoard {
    TempDir dir;
    int listener = -1;
    int port = 0;

    InetdBoard()
    {
        copy_sample_board(dir);
        ProcessResult added = run_process({kHost, "--add-user", "Ann Smith", "--users", dir.file("users.ini")},
                                          "secret pass\n");
        EXPECT_EQ(added.exit_status, 0) << added.err;
        listener = loopback_listener(port, 8);
        EXPECT_GE(listener, 0);
    }
    ~InetdBoard() { close(listener); }

    struct Call {
        TelnetClient caller;
        std::unique_ptr<HostProcess> host;
    };
    // A call from source, served by a process of its own.
    Call call(const std::string &source)
    {
        // Connecting before the accept works in a single thread because the kernel completes the
        // connection in the listener's queue.
        Call c{TelnetClient::from(source, port), nullptr};
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        c.host = std::make_unique<HostProcess>(
            std::vector<std::string>{kHost, "--telnet", "--node", "auto", "--users", dir.file("users.ini"),
                                     "--settings", dir.path(), "--log", dir.file("activity.log"),
                                     "--run-dir", dir.file("run"), "--charset", "cp437", "KELMO"},
            std::map<int, int>{{0, fd}, {1, fd}});
        // The process has its own copies as 0 and 1; with this one left open the caller would not
        // see the connection end.
        close(fd);
        // The refusal to tell a terminal type goes out without waiting for the board's DO, so no
        // test has to answer it.
        c.caller.send(iac(252, 24));
        return c;
    }
};

// Once each process kept its own count: three wrong passwords over as many
// processes were never held, and calls from one address never counted.
TEST(TelnetOnStdin, FailedLogOnsAndCallsFromAnAddressAreSharedByEveryProcess)
{
    InetdBoard board;
    // Each failure happens in a process of its own whose exit is awaited, so the count of three
    // must live outside the processes. The exit also takes the call off the address, where a limit
    // of two calls applies.
    for (int n = 0; n < 3; ++n) {
        InetdBoard::Call c = board.call("127.0.0.61");
        ASSERT_TRUE(c.caller.wait_for("Name: ")) << c.caller.text() << c.host->err();
        c.caller.send("Bob\rguess1234\r");
        ASSERT_TRUE(c.caller.wait_for("Wrong name or password.")) << c.caller.text();
        c.caller.close_now();
        c.host->wait_exit();
    }
    // Taken before the held call connects, so the time measured covers the whole hold.
    const auto start = std::chrono::steady_clock::now();
    InetdBoard::Call held = board.call("127.0.0.61");
    InetdBoard::Call other = board.call("127.0.0.62");
    EXPECT_TRUE(other.caller.wait_for("Name: ")) << other.caller.text();
    EXPECT_EQ(other.caller.text().find("please wait"), std::string::npos) << other.caller.text();
    ASSERT_TRUE(held.caller.wait_for("Too many failed log-ons; please wait.")) << held.caller.text();
    // Two calls on from the address (--per-address 2 by default): a third is refused.
    InetdBoard::Call second = board.call("127.0.0.61");
    ASSERT_TRUE(second.caller.wait_for("please wait")) << second.caller.text();  // counted by now
    InetdBoard::Call third = board.call("127.0.0.61");
    EXPECT_TRUE(third.caller.wait_for("Too many calls from your address.")) << third.caller.text();
    EXPECT_TRUE(third.caller.wait_closed());
    ASSERT_TRUE(held.caller.wait_for("Name: ")) << held.caller.text();
    // 1900 ms leaves a little slack under the 2 s hold that the log names.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    const std::string log = board.dir.read("activity.log");
    EXPECT_NE(log.find("connection from 127.0.0.61:"), std::string::npos) << log;
    EXPECT_NE(log.find("held 2 s: too many failed log-ons"), std::string::npos) << log;
    EXPECT_NE(log.find("refused: 2 calls from that address already"), std::string::npos) << log;
}

TEST(TelnetOnStdin, RefusesAStandardInputThatIsNoSocket)
{
    TempDir dir;
    copy_sample_board(dir);
    // Standard input is no socket here, so the start is refused with status 2, the same as for a
    // bad drop file.
    ProcessResult r = run_process({kHost, "--telnet", "--settings", dir.path(), "--user", "Guest",
                                   "KELMO"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("--telnet needs a socket"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kelmo::test
