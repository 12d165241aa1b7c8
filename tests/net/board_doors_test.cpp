// The board's own doors (menu function 5), end to end: bbs-host --listen
// on a copy of the sample board whose item 4 runs a door and item 5 says
// goodbye, with scripted telnet callers on loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/door_board.h"
#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/vterm_screen.h"

namespace kelmo::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kProbe = KELMO_BIN_DIR "/door_probe";
const std::string &kGoodbye = kBoardGoodbye;
constexpr int WILL = 251, TTYPE = 24, NAWS = 31;

std::string probe_door(const TempDir &dir, const std::string &io, const std::string &more = "")
{
    return "probe.command=" + kProbe + " " + dir.file("report") + " %d " + more + "\nprobe.io=" + io + "\n";
}

// The probe's report: its lines of a kind ("fd", "env", ...), in order.
std::vector<std::string> reported(const TempDir &dir, const std::string &kind)
{
    std::vector<std::string> out;
    std::istringstream lines(dir.read("report"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(kind + " ", 0) == 0) out.push_back(line.substr(kind.size() + 1));
    return out;
}

// Whether the spy's screen (80x26, status line last) comes to show text on
// row (1 is the top) before the deadline.
bool spy_shows(PtyProcess &spy, int row, const std::string &text)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        spy.wait_for(std::string(1, '\0'), std::chrono::milliseconds(100));  // more output, if any
        VtermScreen screen(80, 26);
        screen.feed_utf8(spy.output());
        if (screen.row_text(row) == text) return true;
    }
    return false;
}

// The sample board's DOORS.INI with its door on io (pty or socket).
std::string sample_doors_with_io(const std::string &io)
{
    TempDir source;
    copy_sample_board(source);
    std::string ini = source.read("DOORS.INI");
    ini.replace(ini.find("io=pty"), 6, "io=" + io);
    return ini;
}

TEST(BoardDoorsTest, TheSampleDoorTakesTheCallersLineOnAPtyAndOnTheirSocket)
{
    for (const std::string io : {"pty", "socket"}) {
        SCOPED_TRACE(io);
        DoorBoard board("oneliners", sample_doors_with_io(io));
        TelnetClient c = door_caller(board.port);
        ASSERT_TRUE(c.wait_for("Hello Guest, you have 10 minutes left.")) << c.text();
        ASSERT_TRUE(c.wait_for("Ann Smith: First!")) << c.text();
        ASSERT_TRUE(c.wait_for("Your line")) << c.text();
        {  // the sysop watching the node sees the door's screen, and the caller typing
            PtyProcess spy({kHost, "--spy", "1", "--run-dir", board.dir.file("run")}, 80, 26);
            EXPECT_TRUE(spy.wait_for("you have 10 minutes left.")) << spy.output();
            c.send("hi from " + io);
            EXPECT_TRUE(spy_shows(spy, 8, "Your line (Enter alone adds none): hi from " + io)) << spy.output();
            spy.type("\x1d");
            EXPECT_EQ(spy.wait_exit(), 0);
        }
        c.send("\r\n");
        ASSERT_TRUE(c.wait_for("Press any key")) << c.text();
        c.send("x");
        ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
        EXPECT_NE(c.raw().find("\x1b[0m\x1b[?25h"), std::string::npos);
        EXPECT_NE(board.dir.read("ONELINERS.TXT").find("\nGuest: hi from " + io + "\n"), std::string::npos)
            << board.dir.read("ONELINERS.TXT");
        ASSERT_TRUE(board.wait_for_log("door \"oneliners\" ended (by itself): exit status 0")) << board.log();
        EXPECT_NE(board.log().find(io == "pty" ? "started: pty 100x30, DOOR32.SYS, 10 minutes allowed"
                                               : "started: a socket pair, DOOR32.SYS"),
                  std::string::npos)
            << board.log();
        EXPECT_TRUE(board.tmp_empty());
    }
}

// The sample door reads and stores PC bytes; a UTF-8 caller's keys reach
// it so, however their characters are cut, and its screen reaches them in
// UTF-8 (a socket door through a socket pair, not the caller's socket).
TEST(BoardDoorsTest, AUtf8CallersKeysReachAPcDoorInItsSet)
{
    for (const std::string io : {"pty", "socket"}) {
        SCOPED_TRACE(io);
        DoorBoard board("oneliners", sample_doors_with_io(io));
        TelnetClient c = door_caller(board.port, "XTERM");
        ASSERT_TRUE(c.wait_for("Your line")) << c.text();
        // "café ☺", its characters split between sends, each echoed first.
        const std::pair<std::string, std::string> pieces[] = {
            {"caf\xC3", "caf"}, {"\xA9 \xE2", "caf\xC3\xA9 "}, {"\x98", ""}, {"\xBA", "caf\xC3\xA9 ?"}};
        for (const auto &[bytes, echo] : pieces) {
            c.send(bytes);
            ASSERT_TRUE(c.wait_for(echo)) << c.text();
        }
        c.send("\r");
        ASSERT_TRUE(c.wait_for("Press any key")) << c.text();
        c.send("x");
        ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
        EXPECT_NE(board.dir.read("ONELINERS.TXT").find("\nGuest: caf\x82 ?\n"), std::string::npos)
            << board.dir.read("ONELINERS.TXT");
        ASSERT_TRUE(board.wait_for_log("door \"oneliners\" ended (by itself)")) << board.log();
        const std::string lacks = "door \"oneliners\": keys the PC character set lacks are sent to it as '?'";
        const std::string log = board.log();
        EXPECT_NE(log.find(lacks), std::string::npos) << log;
        EXPECT_EQ(log.find(lacks), log.rfind(lacks)) << log;
        if (io == "socket") {
            EXPECT_NE(log.find("started: a socket pair"), std::string::npos) << log;
        }
    }
}

TEST(BoardDoorsTest, ADoorGetsItsOwnDescriptorsACleanEnvironmentAndItsWords)
{
    for (const std::string io : {"pty", "socket"}) {
        SCOPED_TRACE(io);
        TempDir scratch;
        // The socket door writes UTF-8, and so is told LANG.
        const std::string charset = io == "pty" ? "cp437" : "utf8";
        DoorBoard board("probe", probe_door(scratch, io, "'x %u' %n-%t") + "probe.minutes=5\nprobe.charset=" + charset + "\n",
                        {"--time-limit", "30"});
        TelnetClient c = door_caller(board.port);
        ASSERT_TRUE(c.wait_for("probe ready")) << c.text() << board.log();
        c.send("hello\r\n");
        ASSERT_TRUE(c.wait_for("probe got: hello")) << c.text();
        ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
        ASSERT_TRUE(board.wait_for_log("door \"probe\" ended (by itself): exit status 7")) << board.log();

        const std::vector<std::string> fds = reported(scratch, "fd");
        const std::vector<std::string> want_fds =
            io == "pty" ? std::vector<std::string>{"0", "1", "2"} : std::vector<std::string>{"0", "1", "2", "3"};
        EXPECT_EQ(fds, want_fds);
        std::set<std::string> names;
        for (const std::string &e : reported(scratch, "env")) names.insert(e.substr(0, e.find('=')));
        std::set<std::string> want_names = {"PATH", "HOME", "TERM", "LINES", "COLUMNS", "KELMO_NODE", "KELMO_USER"};
        if (charset == "utf8") want_names.insert("LANG");
        EXPECT_EQ(names, want_names);
        const std::vector<std::string> env = reported(scratch, "env");
        for (const char *want : {"TERM=xterm", "LINES=30", "COLUMNS=100", "KELMO_NODE=1", "KELMO_USER=Guest"})
            EXPECT_NE(std::find(env.begin(), env.end(), want), env.end()) << want;
        const std::vector<std::string> args = reported(scratch, "arg");
        ASSERT_EQ(args.size(), 5u);
        EXPECT_EQ(args[3], "x Guest");
        EXPECT_EQ(args[4], "1-5");
        EXPECT_EQ(reported(scratch, "cwd"), std::vector<std::string>{args[2]});  // the drop file's directory
        EXPECT_EQ(args[2].rfind(board.dir.file("tmp/kelmo-door-node1-"), 0), 0u) << args[2];
        EXPECT_EQ(reported(scratch, "drop-dir-mode"), std::vector<std::string>{"700"});
        EXPECT_EQ(reported(scratch, "leader"), std::vector<std::string>{"1"});
        if (io == "pty") {
            EXPECT_EQ(reported(scratch, "window"), std::vector<std::string>{"100x30"});
        }
        EXPECT_TRUE(board.tmp_empty());
    }
}

TEST(BoardDoorsTest, APtyDoorFollowsTheCallersWindow)
{
    TempDir scratch;
    DoorBoard board("probe", probe_door(scratch, "pty", "--winch"));
    TelnetClient c = door_caller(board.port, "ANSI", 100, 30);
    ASSERT_TRUE(c.wait_for("probe ready")) << c.text();
    c.send(subnegotiation(NAWS, {0, 120, 0, 40}));
    ASSERT_TRUE(c.wait_for("probe window 120x40")) << c.text();
    c.send("done\r");
    ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
}

// A client may claim any window, 65535x65535 too: a pty door gets one of
// 20 to 400 columns and 10 to 200 rows, and the log says so once.
TEST(BoardDoorsTest, AWindowOutOfRangeIsClampedForTheDoorAndLoggedOnce)
{
    TempDir scratch;
    DoorBoard board("probe", probe_door(scratch, "pty", "--winch"));
    const std::string huge(8, '\xff');  // 0xFFFF twice, each 0xFF doubled inside telnet's SB
    TelnetClient c(board.port);
    c.send(iac(WILL, TTYPE) + subnegotiation(TTYPE, std::string(1, '\0') + "ANSI") + iac(WILL, NAWS) +
           subnegotiation(NAWS, huge));
    ASSERT_TRUE(c.wait_for("probe ready")) << c.text();
    c.send(subnegotiation(NAWS, {0, 5, 0, 3}));
    ASSERT_TRUE(c.wait_for("probe window 20x10")) << c.text();
    c.send("done\r");
    ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
    ASSERT_TRUE(board.wait_for_log("door \"probe\" ended")) << board.log();
    EXPECT_NE(board.log().find("started: pty 400x200"), std::string::npos) << board.log();
    const std::string said = "caller's window 65535x65535 given to the door as 400x200";
    EXPECT_NE(board.log().find(said), std::string::npos) << board.log();
    EXPECT_EQ(board.log().find("caller's window", board.log().find(said) + 1), std::string::npos)
        << board.log();
    EXPECT_EQ(reported(scratch, "window"), std::vector<std::string>{"400x200"});
}

// The SSH front tells the node of each window change after the hand-off.
TEST(BoardDoorsTest, APtyDoorFollowsAnSshCallersWindow)
{
    TempDir scratch;
    DoorBoard board("probe", probe_door(scratch, "pty", "--winch"),
                    {"--ssh", "127.0.0.1:0", "--ssh-host-key", scratch.file("host_key")});
    ASSERT_TRUE(board.host->wait_for_err("SSH front on ")) << board.host->err();
    board.host->wait_for_err("\n", std::chrono::seconds(5));
    std::smatch m;
    const std::string err = board.host->err();
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(SSH front on .*:(\d+)\n)"))) << err;
    PtyProcess c({"/usr/bin/ssh", "-F", "/dev/null", "-p", m[1], "-o", "StrictHostKeyChecking=no", "-o",
                  "UserKnownHostsFile=/dev/null", "-o", "PubkeyAuthentication=no", "-tt", "guest@127.0.0.1"},
                 100, 30);
    ASSERT_TRUE(c.wait_for("probe ready")) << c.output();
    c.resize(120, 40);
    ASSERT_TRUE(c.wait_for("probe window 120x40")) << c.output();
    c.type("done\r");
    ASSERT_TRUE(c.wait_for(kGoodbye)) << c.output();
}

TEST(BoardDoorsTest, ADoorThatCannotStartIsNotAvailableAndTheRunnerGoesOn)
{
    struct Case {
        std::string doors_ini;
        std::string logged;
    };
    const Case cases[] = {
        {"", "no probe.command in"},
        {"probe.command=/nonexistent/door %f\n", "\"/nonexistent/door\" is not there"},
        {"probe.command=./plain\n", "plain\" is not executable"},
        {"probe.command=./junk\n", "junk: Exec format error"},  // executable, but no program
        {"probe.command=no-such-door-anywhere\n", "no program \"no-such-door-anywhere\""},
        {"probe.command=" + kProbe + " 'open\n", "quote (') is not closed"},
        {"probe.command=" + kProbe + "\nprobe.io=serial\n", "probe.io=\"serial\" is neither pty nor socket"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.doors_ini);
        DoorBoard board("probe", c.doors_ini);
        board.dir.write("plain", "#!/bin/sh\n");
        board.dir.write("junk", "not a program\n");
        std::filesystem::permissions(board.dir.file("junk"), std::filesystem::perms::owner_all);
        TelnetClient t = door_caller(board.port);
        ASSERT_TRUE(t.wait_for("That door is not available.")) << t.text();
        ASSERT_TRUE(t.wait_for(kGoodbye)) << t.text();
        ASSERT_TRUE(board.wait_for_log("door \"probe\" not available: ")) << board.log();
        EXPECT_NE(board.log().find(c.logged), std::string::npos) << board.log();
    }
}

TEST(BoardDoorsTest, ADoorWithItsNodesFullTellsTheNextCallerItIsBusy)
{
    TempDir scratch;
    DoorBoard board("probe", probe_door(scratch, "pty") + "probe.nodes=1\n");
    TelnetClient first = door_caller(board.port);
    ASSERT_TRUE(first.wait_for("probe ready")) << first.text();
    TelnetClient second = door_caller(board.port);
    ASSERT_TRUE(second.wait_for("That door is busy, please try again later.")) << second.text();
    ASSERT_TRUE(second.wait_for(kGoodbye)) << second.text();
    first.send("done\r\n");
    ASSERT_TRUE(first.wait_for(kGoodbye)) << first.text();
    // Neither caller hangs up: the board drops each line as its session
    // ends, and a call back then is let in, the node still ending or not.
    ASSERT_TRUE(first.wait_closed()) << first.text();
    ASSERT_TRUE(second.wait_closed()) << second.text();
    TelnetClient third = door_caller(board.port);  // the slot is free again
    ASSERT_TRUE(third.wait_for("probe ready")) << third.text();
}

TEST(BoardDoorsTest, TheDoorsTimeLimitSendsItSighupAndTheRunnerGoesOn)
{
    TempDir scratch;
    DoorBoard board("probe", probe_door(scratch, "pty") + "probe.minutes=0.02\n");
    TelnetClient c = door_caller(board.port);
    ASSERT_TRUE(c.wait_for("probe ready")) << c.text();
    ASSERT_TRUE(c.wait_for("Your time in that door is up.")) << c.text();
    ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
    EXPECT_TRUE(board.wait_for_log("door \"probe\" ended (its time is up): signal 1 (SIGHUP)")) << board.log();
}

TEST(BoardDoorsTest, ADoorThatIgnoresSighupIsKilledFiveSecondsLater)
{
    TempDir scratch;
    DoorBoard board("probe", probe_door(scratch, "pty", "--ignore-hup") + "probe.minutes=0.01\n");
    TelnetClient c = door_caller(board.port);
    ASSERT_TRUE(c.wait_for("probe ready")) << c.text();
    const auto ready = Clock::now();
    ASSERT_TRUE(c.wait_for("Your time in that door is up.", std::chrono::seconds(15))) << c.text();
    const auto took = Clock::now() - ready;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(9));
    EXPECT_TRUE(board.wait_for_log("ended (its time is up): signal 9 (SIGKILL) after SIGHUP was ignored for 5 s"))
        << board.log();
    ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
}

TEST(BoardDoorsTest, ACallerWhoHangsUpEndsTheDoorAndTheSession)
{
    TempDir scratch;
    DoorBoard board("probe", probe_door(scratch, "pty"));
    TelnetClient c = door_caller(board.port);
    ASSERT_TRUE(c.wait_for("probe ready")) << c.text();
    c.close_now();
    ASSERT_TRUE(board.wait_for_log("caller gone (hang-up), session ended")) << board.log();
    EXPECT_NE(board.log().find("door \"probe\" ended (caller gone): signal 1 (SIGHUP)"), std::string::npos)
        << board.log();
    EXPECT_EQ(board.log().find("menu function 2"), std::string::npos) << board.log();
    EXPECT_TRUE(board.tmp_empty());
}

TEST(BoardDoorsTest, KeysTypedInADoorCountAgainstTheIdleTimeout)
{
    for (const std::string io : {"pty", "socket"}) {
        SCOPED_TRACE(io);
        TempDir scratch;
        DoorBoard board("probe", probe_door(scratch, io), {"--idle-timeout", "0.8"});
        TelnetClient c = door_caller(board.port);
        ASSERT_TRUE(c.wait_for("probe ready")) << c.text();
        // A key every 300 ms for 1.5 s, twice the idle time: the caller's
        // screen is watched throughout for the farewell that must not come.
        for (int i = 0; i < 5; ++i) {
            c.send("a");
            ASSERT_FALSE(c.wait_for("Idle too long", std::chrono::milliseconds(300))) << c.text();
        }
        EXPECT_EQ(board.log().find("door \"probe\" ended"), std::string::npos) << board.log();
        ASSERT_TRUE(c.wait_for("Idle too long, goodbye.")) << c.text();
        EXPECT_TRUE(board.wait_for_log("door \"probe\" ended (caller gone): signal 1 (SIGHUP)")) << board.log();
        EXPECT_TRUE(board.wait_for_log("caller gone (idle too long), session ended")) << board.log();
    }
}

// A door as a shell script, in scratch.
std::string script_door(const TempDir &scratch, const std::string &body, const std::string &io = "pty")
{
    scratch.write("door.sh", "#!/bin/sh\n" + body);
    chmod(scratch.file("door.sh").c_str(), 0755);
    return "script.command=" + scratch.file("door.sh") + "\nscript.drop=none\nscript.io=" + io + "\n";
}

// A door that does not read its socket: only the node sees the caller go.
TEST(BoardDoorsTest, ASocketDoorsCallerWhoHangsUpEndsItAtOnce)
{
    TempDir scratch;
    DoorBoard board("script", script_door(scratch, "echo script ready >&3\nexec sleep 300\n", "socket"));
    TelnetClient c = door_caller(board.port);
    ASSERT_TRUE(c.wait_for("script ready")) << c.text();
    const auto gone = Clock::now();
    c.close_now();
    ASSERT_TRUE(board.wait_for_log("door \"script\" ended (caller gone): signal 1 (SIGHUP)")) << board.log();
    EXPECT_LT(Clock::now() - gone, std::chrono::seconds(3));
    EXPECT_TRUE(board.wait_for_log("caller gone (hang-up), session ended")) << board.log();
}

bool running(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// What a door leaves behind when it ends by itself: a child that ignores
// SIGHUP in its group, a daemon that left it (setsid, then a fork whose
// parent exits, so it is orphaned).
TEST(BoardDoorsTest, NothingADoorLeftBehindOutlivesIt)
{
    struct Case { const char *what, *body, *ended; };
    const Case cases[] = {
        // Said to be there once it ignores SIGHUP.
        {"a child ignoring SIGHUP",
         "sh -c 'trap \"\" HUP; echo $$ > PIDFILE.new; mv PIDFILE.new PIDFILE; exec sleep 300' &\n"
         "while [ ! -s PIDFILE ]; do sleep 0.01; done\n",
         "processes ended: 1 (1 by SIGKILL)"},
        {"a daemon", "setsid sh -c 'sleep 300 & echo $! > PIDFILE'\n", "processes ended: 1 (1 outside its group)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        TempDir scratch;
        std::string body = k.body;
        for (size_t at; (at = body.find("PIDFILE")) != std::string::npos;) body.replace(at, 7, scratch.file("pid"));
        DoorBoard board("script", script_door(scratch, body + "echo script ready\nread line\n"));
        TelnetClient c = door_caller(board.port);
        ASSERT_TRUE(c.wait_for("script ready")) << c.text();
        const pid_t left = std::stoi(scratch.read("pid"));
        ASSERT_TRUE(running(left));
        c.send("bye\r");
        ASSERT_TRUE(board.wait_for_log(std::string("door \"script\" ended (by itself): exit status 0")))
            << board.log();
        ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
        EXPECT_NE(board.log().find(k.ended), std::string::npos) << board.log();
        EXPECT_FALSE(running(left)) << "process " << left << " outlived its door";
    }
}

// The inner host reads the drop file the board wrote for it, so each
// format's writer is checked by its reader too.
TEST(BoardDoorsTest, KelmoItselfIsADoorOfTheBoardOnAPtyAndOnTheCallersSocket)
{
    struct Case {
        std::string io, drop, extra, served;  // served: how the inner host says it found the caller
    };
    const Case cases[] = {
        {"pty", "door32", "", "on standard input and output"},
        {"socket", "door32", "", "on handle 3"},
        {"pty", "door.sys", "", "on standard input and output"},
        {"pty", "dorinfo1.def", "", "on standard input and output"},
        {"pty", "chain.txt", "", "on standard input and output"},
        {"socket", "door.sys", "", "on handle 3"},  // COM0:SOCKET3
        {"socket", "door.sys-com1", " --socket 3", "on socket 3"},
        {"socket", "chain.txt", " --socket 3", "on socket 3"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.io + " " + k.drop);
        TempDir inner;
        copy_sample_board(inner);
        DoorBoard board("inner", "inner.command=" + kHost + " --drop-file %f" + k.extra + " --settings " +
                                     inner.path() + " --flags 2 --charset cp437 --log " + inner.file("activity.log") +
                                     " KELMO\ninner.io=" + k.io + "\ninner.drop=" + k.drop + "\n");
        TelnetClient c = door_caller(board.port, "ANSI");
        ASSERT_TRUE(c.wait_for("Arrows or 8/2 move the bar")) << c.text() << board.log();
        c.send(" ");  // tags item 1 on the inner board
        c.send("\r");
        ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
        EXPECT_NE(inner.read("KELMO!.INI").find("\nGuest=1,1,1,0,0"), std::string::npos) << inner.read("KELMO!.INI");
        // On a pty it is the inner host's own terminal; on a socket, the one given.
        const std::string inner_log = inner.read("activity.log");
        EXPECT_NE(inner_log.find("door caller " + k.served), std::string::npos) << inner_log;
        EXPECT_TRUE(board.wait_for_log("door \"inner\" ended (by itself): exit status 0")) << board.log();
    }
}

// A caller on the host's own terminal gets one end of a socket pair, its
// bytes relayed bare.
TEST(BoardDoorsTest, ASocketDoorOfACallerWithoutASocketGetsASocketPair)
{
    TempDir board, scratch;
    copy_sample_board(board);
    board.write("KELMO!.INI", "Guest=0,0,0,1,1\n");
    std::string kit = board.read("ZUL!KIT.INI");
    kit.replace(kit.find("Do4=oneliners"), 13, "Do4=probe");
    board.write("ZUL!KIT.INI", kit);
    board.write("DOORS.INI", probe_door(scratch, "socket"));
    PtyProcess host({kHost, "--settings", board.path(), "--user", "Guest", "--flags", "2", "--log",
                     board.file("activity.log"), "KELMORUN"});
    ASSERT_TRUE(host.wait_for("probe ready")) << host.output();
    host.type("paired\r");
    ASSERT_TRUE(host.wait_for("probe got: paired")) << host.output();
    ASSERT_TRUE(host.wait_for(kGoodbye)) << host.output();
    EXPECT_EQ(host.wait_exit(), 0);
    EXPECT_EQ(reported(scratch, "fd"), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_NE(board.read("activity.log").find("door \"probe\" started: a socket pair"), std::string::npos)
        << board.read("activity.log");
}

// A door that leaves the terminal in modes of its own: after it the
// board's text is on the caller's own screen, in plain letters, and lines
// wrap and scroll over the whole screen.  Checked on libvterm.
TEST(BoardDoorsTest, WhatADoorLeftSetIsResetAfterIt)
{
    DoorBoard board("modes", "modes.command=/usr/bin/printf '\\033[?1049hTHE DOOR\\033(0\\033)0\\016"
                             "\\033[5;10r\\033[?6h\\033[?7l'\nmodes.drop=none\n");
    TelnetClient c = door_caller(board.port, "ANSI", 80, 25);
    ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
    ASSERT_TRUE(c.wait_closed());
    VtermScreen screen(80, 25);
    screen.feed(c.text());
    std::string shown;
    for (int row = 1; row <= 25; ++row) shown += screen.row_text(row) + "\n";
    EXPECT_EQ(shown.find("THE DOOR"), std::string::npos) << "still on the door's screen:\n" << shown;
    EXPECT_NE(shown.find(kGoodbye), std::string::npos) << "not in plain letters:\n" << shown;
    screen.feed("\x1b[20;1Hrow twenty");  // not held in the door's rows 5 to 10
    EXPECT_EQ(screen.row_text(20), "row twenty");
    screen.feed("\x1b[22;76H0123456789");  // wraps at column 80
    EXPECT_EQ(screen.row_text(23).substr(0, 5), "56789") << screen.row_text(22);
}

// A command that hands the caller's name to a shell as code runs the door
// only for a name the shell takes as plain words.
TEST(BoardDoorsTest, ANameInsideAShellsCodeIsNeverRunAsCommands)
{
    struct Case { std::string name, tags_key; bool runs; };
    const Case cases[] = {
        {"a$(touch PWNED)", "a$(touch PWNED)", false},
        {"x|touch PWNED", "x|touch PWNED", false},
        {"Ann Smith", "Ann Smith", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DoorBoard board("shell", "shell.command=/bin/sh -c 'echo %u >> DOOR.OUT'\nshell.drop=none\nshell.dir=.\n",
                        {"--user", c.name});
        board.dir.write("KELMO!.INI", c.tags_key + "=0,0,0,1,1\n");
        TelnetClient t = door_caller(board.port);
        ASSERT_TRUE(t.wait_for(kGoodbye)) << t.text();
        EXPECT_FALSE(board.dir.exists("PWNED"));
        if (c.runs) {
            EXPECT_TRUE(board.dir.wait_for("DOOR.OUT", c.name + "\n"));
            continue;
        }
        EXPECT_NE(t.text().find("That door is not available."), std::string::npos) << t.text();
        EXPECT_FALSE(board.dir.exists("DOOR.OUT"));
        EXPECT_TRUE(board.wait_for_log("inside the code a shell runs (-c)")) << board.log();
    }
}

// A real program nobody here wrote: it asks, the caller answers with its own
// quit key, and the runner goes on.
TEST(BoardDoorsTest, NethackIsADoorOnAPty)
{
    const std::string nethack = "/usr/games/nethack";
    if (access(nethack.c_str(), X_OK) != 0) GTEST_SKIP() << "nethack-console is not installed";
    DoorBoard board("nethack", "nethack.command=" + nethack + " -u %u\nnethack.drop=none\n");
    TelnetClient c = door_caller(board.port, "ANSI", 80, 25);
    ASSERT_TRUE(c.wait_for("NetHack, Copyright")) << c.text();
    ASSERT_TRUE(c.wait_for("Shall I pick")) << c.text();
    c.send("q");
    ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text();
    EXPECT_TRUE(board.wait_for_log("door \"nethack\" ended (by itself): exit status 0")) << board.log();
    EXPECT_NE(board.log().find("door \"nethack\" started: pty 80x25, no drop file"), std::string::npos) << board.log();
}

}  // namespace
}  // namespace kelmo::test
