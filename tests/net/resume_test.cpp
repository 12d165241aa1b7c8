// Callers whose line drops and who call again: back to the node's screen,
// with a door game going on; who is kept and who is not.
#include <gtest/gtest.h>

#include <poll.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "board/console/node_return.h"
#include "board/console/watch_socket.h"
#include "tests/support/host_process.h"
#include "tests/support/pty_process.h"
#include "tests/support/door_board.h"
#include "tests/support/process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/vterm_screen.h"

namespace kelmo::test {
namespace {

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kNethack = "/usr/games/nethack";
const std::string kProbe = KELMO_BIN_DIR "/door_probe";
const std::string kBack = "a moment ago. Press Enter to go back, or N for a new call.";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// A users file of two callers, made before the board starts.  Names are
// this run's own: NetHack keeps its games by the player's name.
struct Users {
    TempDir dir;
    std::string ann = "Ann" + std::to_string(getpid());
    std::string bob = "Bob" + std::to_string(getpid());
    Users()
    {
        for (const std::string &name : {ann, bob}) {
            ProcessResult added = run_process(
                {kHost, "--add-user", name, "--users", file(), "--flags", "2"}, "secret pass\n");
            EXPECT_EQ(added.exit_status, 0) << added.err;
        }
    }
    std::string file() const { return dir.file("users.ini"); }
};

// A caller who logs on as name, from source (another loopback address:
// a caller back on another network, and a limit by address not in the way).
// Their client tells a window of columns x rows.
TelnetClient logged_on(int port, const std::string &name, const std::string &source = "127.0.0.1",
                       char columns = 80, char rows = 25)
{
    TelnetClient c = TelnetClient::from(source, port);
    c.send(iac(251, 24) + subnegotiation(24, std::string(1, '\0') + "ANSI") + iac(251, 31) +
           subnegotiation(31, {0, columns, 0, rows}));
    EXPECT_TRUE(c.wait_for("Name: ")) << c.text();
    c.send(name + "\r");
    EXPECT_TRUE(c.wait_for("Password: ")) << c.text();
    c.send("secret pass\r");
    return c;
}

// The line cut from the caller's side: a FIN the node reads.
void cut(TelnetClient &c) { ::shutdown(c.fd(), SHUT_RDWR); }

TEST(Resume, NethackGoesOnAfterTheLineDropsAndAfterAVanishedLine)
{
    if (access(kNethack.c_str(), X_OK) != 0) GTEST_SKIP() << "nethack-console is not installed";
    Users users;
    DoorBoard board("nethack", "nethack.command=" + kNethack + " -u %u\nnethack.drop=none\n",
                    {"--users", users.file(), "--resume", "120"});
    board.dir.write("KELMO!.INI", users.ann + "=0,0,0,1,1\n");  // the runner starts the door
    TelnetClient first = logged_on(board.port, users.ann);
    ASSERT_TRUE(first.wait_for("Shall I pick")) << first.text();
    first.send("y");
    ASSERT_TRUE(first.wait_for("Is this ok?")) << first.text();
    first.send("y");
    // The story told, then the first level.
    ASSERT_TRUE(first.wait_for("--More--")) << first.text();
    first.send("\r");
    ASSERT_TRUE(first.wait_for("Dlvl:1")) << first.text();
    cut(first);
    ASSERT_TRUE(board.wait_for_log("caller gone (line dropped), waiting 120 s")) << board.log() << board.host->err();


    TelnetClient second = logged_on(board.port, users.ann, "127.0.0.2");
    ASSERT_TRUE(second.wait_for("You were on node 1 " + kBack)) << second.text();
    second.send("\r");
    ASSERT_TRUE(second.wait_for("Dlvl:1")) << second.text();
    EXPECT_TRUE(board.wait_for_log("caller back after ")) << board.log();
    second.send("\x1bi");  // past a --More-- the welcome may still show
    ASSERT_TRUE(second.wait_for("Armor")) << second.text();
    second.send("\x1b");

    // Gone without a word: the node still holds the line when its caller
    // calls again; the later line wins.
    TelnetClient third = logged_on(board.port, users.ann, "127.0.0.3");
    ASSERT_TRUE(third.wait_for("You were on node 1 " + kBack)) << third.text();
    third.send("\r");
    ASSERT_TRUE(third.wait_for("Dlvl:1")) << third.text();
    EXPECT_TRUE(second.wait_for("You came back on another line.")) << second.text();
    EXPECT_TRUE(second.wait_closed()) << second.text();
    third.send("\x1bi");
    ASSERT_TRUE(third.wait_for("Armor")) << third.text();
    // Quit, so that no saved game is left under this name.
    third.send("\x1b#quit\ryq");
    // Past the tombstone's pages, each taking Enter.
    for (int i = 0; i < 20 && !board.dir.wait_for("activity.log", "door \"nethack\" ended",
                                                   std::chrono::seconds(1));
         ++i)
        third.send("\r");
    EXPECT_TRUE(board.wait_for_log("door \"nethack\" ended (by itself)")) << board.log();
    EXPECT_EQ(count_of(board.log(), "door \"nethack\" started"), 1u) << board.log();
    EXPECT_NE(board.log().find("caller back on another line, the earlier one let go"), std::string::npos)
        << board.log();
    EXPECT_EQ(third.text().find("Shall I pick"), std::string::npos) << third.text();
}

// A pty door goes on while its caller is away and is told the window they
// come back with: resized, it gets SIGWINCH.
TEST(Resume, APtyDoorIsToldTheWindowOfTheLineBack)
{
    Users users;
    TempDir scratch;
    DoorBoard board("probe",
                    "probe.command=" + kProbe + " " + scratch.file("report") + " %d --winch\nprobe.io=pty\n",
                    {"--users", users.file(), "--resume", "120"});
    board.dir.write("KELMO!.INI", users.ann + "=0,0,0,1,1\n");
    TelnetClient first = logged_on(board.port, users.ann);
    ASSERT_TRUE(first.wait_for("probe ready")) << first.text();
    EXPECT_TRUE(scratch.wait_for("report", "window 80x25\n")) << scratch.read("report");
    cut(first);
    ASSERT_TRUE(board.wait_for_log("caller gone (line dropped), waiting 120 s")) << board.log();

    TelnetClient back = logged_on(board.port, users.ann, "127.0.0.2", 100, 30);
    ASSERT_TRUE(back.wait_for(kBack)) << back.text();
    back.send("\r");
    ASSERT_TRUE(back.wait_for("probe window 100x30")) << back.text();
    EXPECT_NE(back.text().find("probe ready"), std::string::npos) << back.text();  // the screen repainted
    back.send("done\r");
    ASSERT_TRUE(back.wait_for("probe got: done")) << back.text();
    EXPECT_TRUE(board.wait_for_log("door \"probe\" ended (by itself)")) << board.log();
}

// A board of the choice screen alone, its run directory run/.
struct ChoiceBoard {
    TempDir dir;
    std::optional<HostProcess> host;
    int port = 0;
    explicit ChoiceBoard(std::vector<std::string> extra)
    {
        copy_sample_board(dir);
        std::vector<std::string> argv = {kHost, "--listen", "127.0.0.1:0", "--settings", dir.path(),
                                         "--log", dir.file("activity.log"), "--run-dir",
                                         dir.file("run"), "--charset", "cp437"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("KELMO");
        host.emplace(argv);
        EXPECT_TRUE(host->wait_for_err("listening on")) << host->err();
        port = wait_for_listening_port(*host);
    }
    std::string log() const { return dir.read("activity.log"); }
    bool wait_for_log(const std::string &what) const { return dir.wait_for("activity.log", what); }
};

// Whether what c got, on a terminal of its size, comes to show want's
// screen in want's rows and columns, and nothing beyond them.
bool comes_to_show(TelnetClient &c, const VtermScreen &want, int columns, int rows)
{
    std::string difference;
    for (int tries = 0; tries < 40; ++tries) {
        VtermScreen got(columns, rows);
        got.feed(c.text());
        difference = screen_difference(want, got, want.rows());
        for (int row = 1; difference.empty() && row <= rows; ++row)
            for (int column = row > want.rows() ? 1 : want.columns() + 1; column <= columns; ++column)
                if (got.text(column, row) != " ")
                    difference = "\"" + got.text(column, row) + "\" at column " + std::to_string(column) +
                                 ", row " + std::to_string(row);
        if (difference.empty()) return true;
        c.wait_for_raw("not sent", std::chrono::milliseconds(50));  // reads on a moment
    }
    ADD_FAILURE() << difference;
    return false;
}

// The screen comes back as the node's copy has it, 80x25, though the
// caller returns in a larger window.
TEST(Resume, TheChoiceScreenGoesOnMidChoiceAndItsLineIsStoredOnce)
{
    Users users;
    ChoiceBoard board({"--users", users.file(), "--resume", "120"});
    TelnetClient first = logged_on(board.port, users.ann);
    ASSERT_TRUE(first.wait_for(kFirstStatus)) << first.text();
    first.send(" ");  // item 1 tagged, not yet stored
    ASSERT_TRUE(first.wait_for("Space tags or untags an item")) << first.text();
    cut(first);
    ASSERT_TRUE(board.wait_for_log("caller gone (line dropped), waiting 120 s")) << board.log();
    VtermScreen left(80, 25);
    left.feed(first.text());

    TelnetClient back = logged_on(board.port, users.ann, "127.0.0.2", 100, 30);
    ASSERT_TRUE(back.wait_for(kBack)) << back.text();
    back.send("\r");
    ASSERT_TRUE(back.wait_for("Space tags or untags an item")) << back.text();
    EXPECT_TRUE(comes_to_show(back, left, 100, 30));
    back.send("\x1b[B ");  // item 2 tagged too, then the line stored
    back.send("\r");
    ASSERT_TRUE(back.wait_closed()) << back.text();
    ASSERT_TRUE(board.wait_for_log("session ended")) << board.log();
    const std::string log = board.log();
    EXPECT_EQ(count_of(log, "stored \"" + users.ann + "\"="), 1u) << log;
    EXPECT_NE(log.find("stored \"" + users.ann + "\"=\"1,1,0,0,0\""), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "session started"), 1u) << log;
}

// The node's own answer to a line handed to it, read on the handing side.
bool hand(const std::string &socket, const ReturningLine &line, int fd)
{
    Fd sock = connect_watch_socket(socket);
    WatchGreeting greeting;
    std::string rest;
    if (!sock || !read_watch_greeting(sock.get(), greeting, rest)) return false;
    if (!send_with_fd(sock.get(), std::string(1, kWatchCommand) + return_command(line), fd)) return false;
    char answer[64];
    pollfd p{sock.get(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    return ::read(sock.get(), answer, sizeof answer) == static_cast<ssize_t>(kReturnTaken.size());
}

TEST(Resume, OnlyTheSameCallerOfTheUsersFileIsKeptForTheTimeGiven)
{
    Users users;
    {
        SCOPED_TRACE("a guest, who no log-on names, is not kept");
        ChoiceBoard board({"--user", "Guest", "--flags", "2", "--resume", "120"});
        TelnetClient guest(board.port);
        ASSERT_TRUE(guest.wait_for(kFirstStatus)) << guest.text();
        cut(guest);
        ASSERT_TRUE(board.wait_for_log("caller gone (hang-up), session ended")) << board.log();
        EXPECT_EQ(board.log().find("waiting"), std::string::npos) << board.log();
    }
    ChoiceBoard board({"--users", users.file(), "--resume", "2"});
    TelnetClient ann = logged_on(board.port, users.ann);
    ASSERT_TRUE(ann.wait_for(kFirstStatus)) << ann.text();
    cut(ann);
    ASSERT_TRUE(board.wait_for_log("caller gone (line dropped), waiting 2 s")) << board.log();

    // Another caller is not asked, and a line handed over in their name is
    // refused: the node is still Ann's.
    TelnetClient bob = logged_on(board.port, users.bob, "127.0.0.2");
    ASSERT_TRUE(bob.wait_for(kFirstStatus)) << bob.text();
    EXPECT_EQ(bob.text().find(kBack), std::string::npos) << bob.text();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const ReturningLine forged{users.bob, "telnet", "127.0.0.1:1", "cp437", "ANSI", 80, 25};
    EXPECT_FALSE(hand(board.dir.file("run/node-1.sock"), forged, pair[0]));
    EXPECT_TRUE(board.wait_for_log("refused: another caller's line")) << board.log();
    close(pair[0]);
    close(pair[1]);

    // After the time given the node ends; Ann calling then starts afresh.
    ASSERT_TRUE(board.wait_for_log("caller gone (did not come back)")) << board.log();
    TelnetClient later = logged_on(board.port, users.ann, "127.0.0.3");
    ASSERT_TRUE(later.wait_for(kFirstStatus)) << later.text();
    EXPECT_EQ(later.text().find(kBack), std::string::npos) << later.text();
}

// A detached node is one of the board's: the sysop sees it, watches it,
// ends it; the board's stop ends it.
TEST(Resume, ADetachedNodeIsShownWatchedKickedAndStopped)
{
    Users users;
    ChoiceBoard board({"--users", users.file(), "--resume", "120"});
    auto sysop = [&board](std::vector<std::string> args) {
        args.insert(args.begin(), kHost);
        args.insert(args.end(), {"--run-dir", board.dir.file("run")});
        return run_process(args);
    };
    TelnetClient ann = logged_on(board.port, users.ann);
    ASSERT_TRUE(ann.wait_for(kFirstStatus)) << ann.text();
    TelnetClient bob = logged_on(board.port, users.bob, "127.0.0.2");
    ASSERT_TRUE(bob.wait_for(kFirstStatus)) << bob.text();
    cut(ann);
    cut(bob);
    for (const std::string &name : {users.ann, users.bob})
        ASSERT_TRUE(board.wait_for_log("\"" + name + "\": caller gone (line dropped), waiting 120 s"))
            << board.log();
    const ProcessResult who = sysop({"--who"});
    EXPECT_EQ(count_of(who.out, "KELMO  detached "), 2u) << who.out;

    // The spy sees the screen as it stands, and its keys reach the module.
    PtyProcess spy({kHost, "--spy", "1", "--run-dir", board.dir.file("run")});
    ASSERT_TRUE(spy.wait_for(kFirstStatus)) << spy.output();
    spy.type(" ");
    EXPECT_TRUE(spy.wait_for("Space tags or untags an item")) << spy.output();

    const ProcessResult kick = sysop({"--kick", "1"});
    EXPECT_EQ(kick.exit_status, 0) << kick.err;
    EXPECT_TRUE(board.wait_for_log("caller gone (hung up by the sysop), session ended")) << board.log();
    board.host->send_signal(SIGTERM);
    EXPECT_TRUE(board.wait_for_log("\"" + users.bob + "\": caller gone (board stopped), session ended"))
        << board.log();
}

// A caller a board named is handed back by that board, never by another
// that names them too.
TEST(Resume, AnRloginCallerIsHandedBackByTheirOwnBoardOnly)
{
    using namespace std::string_literals;
    Users users;
    ChoiceBoard board({"--rlogin", "127.0.0.1:0", "--rlogin-from", "127.0.0.0/29", "--users",
                       users.file(), "--resume", "120"});
    ASSERT_TRUE(board.host->wait_for_err("(rlogin)\n")) << board.host->err();
    const int port = listening_port(board.host->err(), "rlogin");
    const std::string hello = "\0ann\0"s + users.ann + "\0ansi/9600\0"s;
    TelnetClient first = TelnetClient::from("127.0.0.1", port);
    first.send(hello);
    ASSERT_TRUE(first.wait_for(kFirstStatus)) << first.text();
    first.send(" ");
    ASSERT_TRUE(first.wait_for("Space tags or untags an item")) << first.text();
    cut(first);
    ASSERT_TRUE(board.wait_for_log("caller gone (line dropped), waiting 120 s")) << board.log();

    TelnetClient other = TelnetClient::from("127.0.0.2", port);
    other.send(hello);
    ASSERT_TRUE(other.wait_for(kFirstStatus)) << other.text();
    EXPECT_EQ(other.text().find(kBack), std::string::npos) << other.text();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const ReturningLine forged{users.ann, "rlogin", "127.0.0.2:513", "cp437", "ansi", 80, 25};
    EXPECT_FALSE(hand(board.dir.file("run/node-1.sock"), forged, pair[0]));
    EXPECT_TRUE(board.wait_for_log("refused: an rlogin line not from the board")) << board.log();
    close(pair[0]);
    close(pair[1]);

    TelnetClient back = TelnetClient::from("127.0.0.1", port);
    back.send(hello);
    ASSERT_TRUE(back.wait_for(kBack)) << back.text();
    back.send("\r");
    ASSERT_TRUE(back.wait_for("Space tags or untags an item")) << back.text();
    back.send("\r");
    EXPECT_TRUE(board.wait_for_log("stored \"" + users.ann + "\"=\"1,0,0,0,0\"")) << board.log();
}

}  // namespace
}  // namespace kelmo::test
