// The telnet board: bbs-host --listen with scripted telnet callers on
// loopback.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "board/nodes/node_tunables.h"
#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {
namespace {

// Runs the real listener as a child process and judges it from outside: by the bytes scripted
// callers receive, by the lines in its activity log and by its children in /proc. Except for the
// check of bad addresses, a test first builds a Board, which starts the listener on a port the
// kernel picks, then connects callers to it. Screen, log and process table change at different
// moments, so a test waits for one visible sign before it takes the next step that depends on it.
const std::string kHost = KELMO_BIN_DIR "/bbs-host";
// The status lines double as synchronisation points: the first shows that a node has drawn its
// menu, the second that it has acted on the keys sent, so that Enter can safely follow.
const std::string kFirstStatus = "Arrows or 8/2 move the bar";
const std::string kSecondStatus = "Space tags or untags an item";
constexpr int WILL = 251, WONT = 252, DO = 253, SB = 250, SE = 240;
constexpr int ECHO = 1, SGA = 3, BINARY = 0, TTYPE = 24, NAWS = 31;

std::string subnegotiation(int option, const std::string &body)
{
    // The casts are needed because 250 and 240 do not fit a signed char, and a braced list rejects
    // narrowing. For TTYPE with body "\x01" the result is FF FA 18 01 FF F0. The body goes in as
    // it is, so a 0xFF inside it would not be doubled.
    return std::string{'\xff', static_cast<char>(SB), static_cast<char>(option)} + body +
           std::string{'\xff', static_cast<char>(SE)};
}

// A listener on a copy of the sample board.
struct Board {
    // Members are destroyed in reverse order, so the process object goes before the directory its
    // process works in.
    TempDir dir;
    // Optional because the argument list is only complete inside the constructor body, after the
    // sample files are in place.
    std::optional<HostProcess> host;
    int port = 0;

    explicit Board(std::vector<std::string> extra = {}, std::string address = "127.0.0.1:0",
                   std::vector<std::string> modules = {"KELMO", "KELMORUN"})
    {
        copy_sample_board(dir);
        std::vector<std::string> argv = {kHost, "--listen", address, "--settings", dir.path(),
                                         "--user", "Guest", "--flags", "2", "--log",
                                         dir.file("activity.log"), "--run-dir", dir.file("run")};
        // Every caller is from loopback, one after another: no limit by
        // address unless a test sets one.
        if (std::find(extra.begin(), extra.end(), "--per-address") == extra.end())
            argv.insert(argv.end(), {"--per-address", "0"});
        // Extra options must come before the modules, which are the plain arguments at the end of
        // the command line.
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), modules.begin(), modules.end());
        host.emplace(argv);
        // EXPECT rather than ASSERT: a fatal assertion returns from the function, which gtest does
        // not allow in a constructor.
        EXPECT_TRUE(host->wait_for_err("listening on")) << host->err();
        // With port 0 in the address the kernel chooses a free port, so the real number has to be
        // learned from the running process.
        port = wait_for_listening_port(*host);
    }
    // Keeps the events that hold the text at any position, not only at their start.
    std::vector<std::string> events(const std::string &starting = "") const
    {
        std::vector<std::string> out;
        for (const std::string &e : log_events(dir.read("activity.log")))
            if (e.find(starting) != std::string::npos) out.push_back(e);
        return out;
    }
    // The log's lines for node n that hold what.
    std::vector<std::string> node_lines(int n, const std::string &what) const
    {
        std::vector<std::string> out;
        std::istringstream lines(dir.read("activity.log"));
        // The blanks around the number keep node 1 from matching lines of node 10.
        for (std::string line; std::getline(lines, line);)
            if (line.find(" node " + std::to_string(n) + " ") != std::string::npos &&
                line.find(what) != std::string::npos)
                out.push_back(line);
        return out;
    }
    // Waits until the log has a line holding what.
    bool wait_for_log(const std::string &what) const { return dir.wait_for("activity.log", what); }
};

// A caller that answers the terminal-type question as told.
TelnetClient caller(const Board &b, const std::string &terminal = "ANSI")
{
    TelnetClient c(b.port);
    c.send(iac(WILL, TTYPE));
    EXPECT_TRUE(c.wait_for_raw(subnegotiation(TTYPE, "\x01"))) << c.raw().size();
    // The terminal name may only follow the host's request, hence the wait above. The leading zero
    // byte marks the body as an answer; it is built by count because the literal "\0" would
    // convert to an empty string.
    c.send(subnegotiation(TTYPE, std::string(1, '\0') + terminal));
    return c;
}

// Takes a snapshot of the children started by the main thread of pid. If the /proc file cannot be
// opened, as when the process is gone, the result is empty.
std::vector<pid_t> children_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    for (pid_t child; in >> child;) out.push_back(child);
    return out;
}

std::string name_of(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The listener's children serving callers: not its fronts, its forker or
// the nodes waiting for a caller, all named kelmo-*.
std::vector<pid_t> nodes_of(pid_t pid)
{
    std::vector<pid_t> out;
    for (pid_t child : children_of(pid))
        if (name_of(child).rfind("kelmo-", 0) != 0) out.push_back(child);
    return out;
}

std::vector<pid_t> children_named(pid_t pid, const std::string &name)
{
    std::vector<pid_t> out;
    for (pid_t child : children_of(pid))
        if (name_of(child) == name) out.push_back(child);
    return out;
}

// Whether pid runs (a zombie waiting for its reaper does not).
bool running(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file means the process has ended and been reaped.
    if (!std::getline(in, line)) return false;
    // The command name stands in parentheses and may itself hold blanks or ')', so the last ')' is
    // the reliable mark. In "42 (a b) Z 1" it is at index 7 and the state letter two further on,
    // at 9.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The web front among the listener's children.
pid_t web_front_of(pid_t host)
{
    const std::vector<pid_t> fronts = children_named(host, "kelmo-web-front");
    return fronts.empty() ? 0 : fronts[0];
}

TEST(Listener, AWebFrontThatDiesIsStartedAgainAndTelnetCallersAreStillServed)
{
    Board b({"--web", "127.0.0.1:0"});
    ASSERT_TRUE(b.host->wait_for_err("web front on")) << b.host->err();
    pid_t front = web_front_of(b.host->pid());
    ASSERT_GT(front, 0);
    ASSERT_EQ(kill(front, SIGKILL), 0);
    ASSERT_TRUE(b.wait_for_log("web front ended: killed by signal 9"));
    ASSERT_TRUE(b.wait_for_log("web front started again"));
    // Callers after it reuse the descriptor numbers the old channel had.
    for (int n = 0; n < 3; ++n) {
        TelnetClient c = caller(b);
        EXPECT_TRUE(c.wait_for(kFirstStatus)) << "caller " << n << " got " << c.raw().size();
    }
    const pid_t first = front;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Between the two processes the lookup gives 0, and the old pid does not count either, so the
    // loop runs until a different front shows up under its own name.
    while ((front = web_front_of(b.host->pid())) == 0 || front == first) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << b.host->err();
        // With no descriptors, poll is just a sleep of 10 ms.
        poll(nullptr, 0, 10);
    }
    // A second end so soon waits out the pause before the next start.
    ASSERT_EQ(kill(front, SIGKILL), 0);
    ASSERT_TRUE(b.wait_for_log("; starting it again in "));
    // Still one restart: the second has been announced with its pause but not carried out.
    EXPECT_EQ(b.events("web front started again").size(), 1u);
}

std::string environment_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', '\n');
    return "\n" + text;
}

// The listener, and so every node forked from it, runs without malloc's
// per-thread cache and with every symbol bound; a program it starts gets
// the environment as it was.
TEST(Listener, RunsWithoutMallocsCacheAndStartsItsFrontsWithoutTheSetting)
{
    Board b({"--web", "127.0.0.1:0"});
    ASSERT_TRUE(b.host->wait_for_err("web front on")) << b.host->err();
    EXPECT_NE(environment_of(b.host->pid()).find("\nGLIBC_TUNABLES=glibc.malloc.tcache_count=0\n"),
              std::string::npos);
    EXPECT_NE(environment_of(b.host->pid()).find("\nLD_BIND_NOW=1\n"), std::string::npos);
    const pid_t front = web_front_of(b.host->pid());
    ASSERT_GT(front, 0);
    const std::string front_environment = environment_of(front);
    EXPECT_EQ(front_environment.find("\nGLIBC_TUNABLES="), std::string::npos);
    EXPECT_EQ(front_environment.find("\nKELMO_NODE_TUNABLES="), std::string::npos);
    EXPECT_EQ(front_environment.find("\nLD_BIND_NOW="), std::string::npos);
    TelnetClient c = caller(b);
    EXPECT_TRUE(c.wait_for(kFirstStatus));
}

TEST(NodeTunables, AreAddedToWhatIsGivenUnlessTheCacheIsSetAndTakenOutAgain)
{
    struct Case {
        const char *given;  // nullptr: unset
        std::optional<std::string> for_nodes;
    } const cases[] = {
        {nullptr, "glibc.malloc.tcache_count=0"},
        {"", "glibc.malloc.tcache_count=0"},
        {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.tcache_count=0"},
        {"glibc.malloc.tcache_count=7", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::string name = c.given ? c.given : "(unset)";
        EXPECT_EQ(tunables_for_nodes(c.given), c.for_nodes) << name;
        if (!c.for_nodes) continue;
        const auto back = tunables_as_given(*c.for_nodes);
        if (c.given == nullptr || *c.given == '\0') EXPECT_EQ(back, std::nullopt) << name;
        else EXPECT_EQ(back, std::string(c.given)) << name;
    }
}

TEST(Listener, OffersItsOptionsAndPicksTheCharsetFromTheTerminalType)
{
    Board b;
    struct Case { std::string answer; std::string terminal; const char *note; bool utf8; };
    const Case cases[] = {
        {iac(WILL, TTYPE), "XTERM-256COLOR", "charset utf8 (terminal type \"XTERM-256COLOR\")", true},
        {iac(WILL, TTYPE), "ansi-bbs", "charset cp437 (terminal type \"ansi-bbs\")", false},
        {iac(WONT, TTYPE), "", "charset cp437 (no terminal type; probe: no answer in 1 s)", false},
        // silent: no type after 1 s, no answer after another
        {"", "", "charset cp437 (no terminal type; probe: no answer in 1 s)", false},
        // a type that tells nothing: the terminal is asked, and answers
        {iac(WILL, TTYPE), "mystery", "charset utf8 (terminal type \"mystery\"; probe: column 2)",
         true},
    };
    for (const Case &c : cases) {
        TelnetClient client(b.port);
        // Verb and option are packed into one int: WILL << 8 | ECHO is 251 * 256 + 1 = 64257,
        // which the shift and the mask below split into 251 and 1 again.
        for (int verb_option : {WILL << 8 | ECHO, WILL << 8 | SGA, DO << 8 | SGA, WILL << 8 | BINARY,
                                DO << 8 | BINARY, DO << 8 | TTYPE, DO << 8 | NAWS})
            EXPECT_TRUE(client.wait_for_raw(iac(verb_option >> 8, verb_option & 0xFF)))
                << c.note << " " << verb_option;
        client.send(c.answer);
        // Only a client that answered WILL is asked for its type; the cases with an empty terminal
        // skip this and leave the host to its timeouts.
        if (!c.terminal.empty()) {
            ASSERT_TRUE(client.wait_for_raw(subnegotiation(TTYPE, "\x01"))) << c.note;
            client.send(subnegotiation(TTYPE, std::string(1, '\0') + c.terminal));
        }
        if (c.terminal == "mystery") {
            // The host asks for the cursor position, and the reply says row 1, column 2. That
            // column is what the expected note reports as the reason for utf8.
            ASSERT_TRUE(client.wait_for_raw("\x1b[6n")) << c.note;
            client.send("\x1b[1;2R");
        }
        ASSERT_TRUE(client.wait_for(kFirstStatus)) << c.note;
        // The frame's corner: code page 437 0xC9, or its UTF-8 form.
        EXPECT_EQ(client.text().find("\xe2\x95\x94") != std::string::npos, c.utf8) << c.note;
        client.close_now();
    }
    // The log is written by another process, so the last caller's line is awaited before the notes
    // are counted.
    EXPECT_TRUE(b.wait_for_log("charset utf8 (terminal type \"mystery\""));
    std::vector<std::string> notes = b.events("telnet caller from 127.0.0.1:");
    // Fatal, because the loop below uses the index of a note to look up its case. The callers came
    // one after another, so both are in the same order.
    ASSERT_EQ(notes.size(), std::size(cases));
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_NE(notes[i].find(cases[i].note), std::string::npos) << notes[i];
}

TEST(Listener, TelnetFramingIsUndoneAcrossReadsAndEnterAsCrNulStores)
{
    Board b;
    TelnetClient c = caller(b);
    ASSERT_TRUE(c.wait_for(kFirstStatus));
    // Down, with a command split between two writes in the middle of it.
    c.send("\x1b[\xff");
    // FF F1 is a telnet no-operation; with it removed, the node must see ESC [ B, cursor down. The
    // literal is in two pieces because B is a hex digit and would be read as part of the escape.
    c.send("\xf1" "B");
    c.send(" ");
    ASSERT_TRUE(c.wait_for(kSecondStatus));
    // Built with a length of 2, since a plain C string would end at the NUL.
    c.send(std::string("\r\0", 2));
    EXPECT_TRUE(c.wait_closed());
    EXPECT_NE(b.dir.read("KELMO!.INI").find("Guest=0,0,1,0,0\n"), std::string::npos)
        << b.dir.read("KELMO!.INI");
}

TEST(Listener, AnFFByteForTheCallerIsSentDoubled)
{
    TempDir unused;
    // With KELMORUN alone there is no menu to answer, so the session runs to its end without a key
    // from the caller.
    Board b({}, "127.0.0.1:0", {"KELMORUN"});
    b.dir.write("ZUL!KIT.INI", "Funct1=2\nDo1=a\xff" "b\n");
    b.dir.write("KELMO!.INI", "Guest=1,0,0,0,0\n");
    TelnetClient c = caller(b);
    EXPECT_TRUE(c.wait_closed());
    // A single 0xFF would begin a telnet command, so as data it has to arrive twice.
    EXPECT_NE(c.raw().find("a\xff\xff" "b\r\n"), std::string::npos);
}

TEST(Listener, TwoCallersAtOnceGetNodesOfTheirOwnAndTheNextIsToldBusy)
{
    Board b({"--nodes", "2"});
    TelnetClient first = caller(b);
    ASSERT_TRUE(first.wait_for(kFirstStatus));
    TelnetClient second = caller(b);
    // Waiting for each screen before the next call makes the first caller node 1 and the second
    // node 2, which the log checks below rely on.
    ASSERT_TRUE(second.wait_for(kFirstStatus));

    TelnetClient third(b.port);
    EXPECT_TRUE(third.wait_for("All nodes are busy, please call again later."));
    EXPECT_TRUE(third.wait_closed());

    first.send("\x1b[B");  // each node keeps its own screen: untag item 2 here,
    first.send(" ");
    ASSERT_TRUE(first.wait_for(kSecondStatus));
    first.send("\r");
    // The first must have stored its line before the second stores, or the final content of the
    // file would depend on timing.
    ASSERT_TRUE(first.wait_closed());
    second.send(" ");  // tag item 1 there, from the line read at its start
    ASSERT_TRUE(second.wait_for(kSecondStatus));
    second.send("\r");
    ASSERT_TRUE(second.wait_closed());

    EXPECT_EQ(b.node_lines(1, "connection from 127.0.0.1:").size(), 1u);
    EXPECT_EQ(b.node_lines(2, "connection from 127.0.0.1:").size(), 1u);
    // A refused caller never gets a node, so its line is logged under node 0.
    EXPECT_EQ(b.node_lines(0, "refused: all 2 nodes busy").size(), 1u);
    EXPECT_EQ(b.node_lines(1, "stored \"Guest\"=\"0,0,1,0,0\"").size(), 1u);
    EXPECT_EQ(b.node_lines(2, "stored \"Guest\"=\"1,1,1,0,0\"").size(), 1u);
    // The second node started from 0,1,1,0,0 and writes its whole line back, so item 2, which the
    // first untagged, is tagged again in the end.
    EXPECT_NE(b.dir.read("KELMO!.INI").find("Guest=1,1,1,0,0\n"), std::string::npos);
}

// A node whose caller has hung up is not a caller on: one calling now
// waits for it to end instead of being told all nodes are busy, however
// slow it is to end (here stopped outright), up to a deadline.
TEST(Listener, ACallerIsNotToldBusyWhileANodeWhoseCallerHungUpEnds)
{
    Board b({"--nodes", "2"});
    TelnetClient first = caller(b);
    ASSERT_TRUE(first.wait_for(kFirstStatus));
    const std::vector<pid_t> before = nodes_of(b.host->pid());
    TelnetClient second = caller(b);
    ASSERT_TRUE(second.wait_for(kFirstStatus));
    pid_t ending = 0;
    for (pid_t pid : nodes_of(b.host->pid()))
        if (std::find(before.begin(), before.end(), pid) == before.end()) ending = pid;
    ASSERT_GT(ending, 0);

    ASSERT_EQ(kill(ending, SIGSTOP), 0);
    second.close_now();
    TelnetClient third(b.port);
    third.send(iac(WONT, TTYPE));
    EXPECT_FALSE(third.wait_for("All nodes are busy", std::chrono::milliseconds(300)));
    ASSERT_EQ(kill(ending, SIGCONT), 0);
    EXPECT_TRUE(third.wait_for(kFirstStatus)) << third.text();
    EXPECT_EQ(third.text().find("All nodes are busy"), std::string::npos);

    // Should it not end, the caller is told at last.
    const std::vector<pid_t> now = nodes_of(b.host->pid());
    pid_t stuck = 0;
    for (pid_t pid : now)
        if (pid != ending && std::find(before.begin(), before.end(), pid) == before.end()) stuck = pid;
    ASSERT_GT(stuck, 0);
    ASSERT_EQ(kill(stuck, SIGSTOP), 0);
    third.close_now();
    TelnetClient fourth(b.port);
    EXPECT_TRUE(fourth.wait_for("All nodes are busy", std::chrono::seconds(10)));
    kill(stuck, SIGCONT);
}

// Callers that hung up while waiting to be accepted are given nodes like any
// other, which end at once; those behind them are not turned away for it.
TEST(Listener, CallersGoneBeforeTheyWereAcceptedDoNotCrowdOutTheNextOne)
{
    Board b({"--nodes", "2"});
    TelnetClient first = caller(b);
    ASSERT_TRUE(first.wait_for(kFirstStatus));
    // While the listener is stopped the kernel still completes connections and queues them, so all
    // four callers are waiting when it resumes.
    b.host->send_signal(SIGSTOP);
    for (int n = 0; n < 3; ++n) TelnetClient(b.port).close_now();
    TelnetClient last(b.port);
    last.send(iac(WONT, TTYPE));
    b.host->send_signal(SIGCONT);
    EXPECT_TRUE(last.wait_for(kFirstStatus)) << last.text();
    EXPECT_EQ(last.text().find("All nodes are busy"), std::string::npos);
}

TEST(Listener, SigtermEndsEveryNodeAsAHangUpAndExitsZero)
{
    Board b;
    const std::string before = b.dir.read("KELMO!.INI");
    TelnetClient first = caller(b), second = caller(b);
    ASSERT_TRUE(first.wait_for(kFirstStatus));
    ASSERT_TRUE(second.wait_for(kFirstStatus));
    // The tag is changed but never confirmed with Enter, so a hang-up must leave the stored file
    // as it was.
    first.send(" ");
    ASSERT_TRUE(first.wait_for(kSecondStatus));
    b.host->send_signal(SIGTERM);
    EXPECT_EQ(b.host->wait_exit(), 0) << b.host->err();
    for (TelnetClient *c : {&first, &second}) {
        EXPECT_TRUE(c->wait_for("The board is going down now, goodbye."));
        EXPECT_TRUE(c->wait_closed());
    }
    EXPECT_EQ(b.dir.read("KELMO!.INI"), before);
    EXPECT_EQ(b.events("caller gone (board stopped), session ended").size(), 2u);
    EXPECT_EQ(b.events("listener stopping: SIGTERM").size(), 1u);
    EXPECT_EQ(b.events().back(), "listener stopped");
}

TEST(Listener, CallersAtOnceFromOneAddressAreLimited)
{
    Board b({"--nodes", "4", "--per-address", "2"});
    TelnetClient first = caller(b), second = caller(b);
    ASSERT_TRUE(first.wait_for(kFirstStatus));
    ASSERT_TRUE(second.wait_for(kFirstStatus));
    for (int n = 0; n < 5; ++n) {
        TelnetClient third(b.port);
        EXPECT_TRUE(third.wait_for("Too many calls from your address."));
        EXPECT_TRUE(third.wait_closed());
    }
    // Also loopback, but another address; two of the four nodes are still free, so only the limit
    // by address could turn it away.
    TelnetClient other = TelnetClient::from("127.0.0.2", b.port);
    EXPECT_TRUE(other.wait_for(kFirstStatus));
    // Five refusals in a row: the first logged, the rest counted for later.
    EXPECT_EQ(b.node_lines(0, "refused: 2 calls from that address already").size(), 1u);
    first.close_now();
    // Hanging up alone is not enough: until the node has ended it may still count against the
    // address.
    ASSERT_TRUE(b.wait_for_log("node process ended"));
    TelnetClient again = caller(b);  // a place is free again
    EXPECT_TRUE(again.wait_for(kFirstStatus));
}

// The log would otherwise grow by a line per refused connect.
TEST(Listener, BusyRefusalsAreLoggedOncePerTenSeconds)
{
    Board b({"--nodes", "1"});
    TelnetClient first = caller(b);
    ASSERT_TRUE(first.wait_for(kFirstStatus));
    for (int n = 0; n < 50; ++n) {
        TelnetClient refused(b.port);
        EXPECT_TRUE(refused.wait_closed());
        EXPECT_NE(refused.text().find("All nodes are busy"), std::string::npos);
    }
    // Holds only while the 50 refusals take less than ten seconds together.
    EXPECT_EQ(b.node_lines(0, "refused").size(), 1u);
}

// Nodes never outlive their listener, so a listener started again never
// hands out a node number still in use.
TEST(Listener, NodesDieWithAListenerKilledOutright)
{
    Board b;
    TelnetClient first = caller(b), second = caller(b);
    ASSERT_TRUE(first.wait_for(kFirstStatus));
    ASSERT_TRUE(second.wait_for(kFirstStatus));
    const std::vector<pid_t> nodes = nodes_of(b.host->pid());
    ASSERT_EQ(nodes.size(), 2u);
    // Its forker and the nodes waiting for callers too.
    std::vector<pid_t> all = children_of(b.host->pid());
    ASSERT_GT(all.size(), nodes.size());
    b.host->send_signal(SIGKILL);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(first.wait_closed(std::chrono::seconds(1)));
    EXPECT_TRUE(second.wait_closed(std::chrono::seconds(1)));
    for (pid_t node : all) {
        while (running(node) && std::chrono::steady_clock::now() - start < std::chrono::seconds(1))
            poll(nullptr, 0, 5);
        EXPECT_FALSE(running(node)) << "node " << node << " outlived its listener";
    }
    EXPECT_EQ(b.events("caller gone (SIGHUP), session ended").size(), 2u);
}

// Whether check() holds within a few seconds.
template <typename Check>
bool soon(Check check)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!check()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        poll(nullptr, 0, 2);
    }
    return true;
}

// Nodes are forked before their callers call, each caller served by a
// process of its own that was waiting, and never more waiting than nodes
// left free.
TEST(NodePool, CallersAreServedByNodesForkedBeforeThemWithinTheNodes)
{
    Board b({"--nodes", "3"});
    const pid_t host = b.host->pid();
    EXPECT_EQ(name_of(host), "bbs-host");
    // A node just forked bears the forker's name until it names itself.
    ASSERT_TRUE(soon([&] { return children_named(host, "kelmo-forker").size() == 1; }));
    std::vector<TelnetClient> callers;
    std::vector<pid_t> served;
    for (size_t waiting : {2u, 2u, 1u}) {
        ASSERT_TRUE(soon([&] { return children_named(host, "kelmo-ready").size() == waiting; }))
            << children_named(host, "kelmo-ready").size() << " waiting, not " << waiting;
        const std::vector<pid_t> ready = children_named(host, "kelmo-ready");
        callers.push_back(caller(b));
        ASSERT_TRUE(callers.back().wait_for(kFirstStatus));
        pid_t node = 0;
        for (pid_t pid : nodes_of(host))
            if (std::find(served.begin(), served.end(), pid) == served.end()) node = pid;
        EXPECT_NE(std::find(ready.begin(), ready.end(), node), ready.end()) << "node " << node << " was not waiting";
        EXPECT_EQ(name_of(node), "bbs-host");
        served.push_back(node);
    }
    EXPECT_TRUE(soon([&] { return children_named(host, "kelmo-ready").empty(); })) << "waiting beyond --nodes";
    callers[0].send("\r");
    ASSERT_TRUE(callers[0].wait_closed());
    EXPECT_TRUE(soon([&] { return children_named(host, "kelmo-ready").size() == 1; }));
    TelnetClient next = caller(b);
    ASSERT_TRUE(next.wait_for(kFirstStatus));
    EXPECT_EQ(std::find(served.begin(), served.end(), nodes_of(host).back()), served.end());
    EXPECT_EQ(b.node_lines(1, "connection from 127.0.0.1:").size(), 2u);
}

ino_t inode_of(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A waiting node has its watch socket made before its caller calls; it
// becomes node-N.sock, and none is left behind by a node that died
// waiting, one let go or the board's stop.
TEST(NodePool, AWaitingNodesWatchSocketBecomesItsNodesAndNoneIsLeftBehind)
{
    Board b({"--nodes", "3"});
    const pid_t host = b.host->pid();
    const std::string run = b.dir.file("run");
    const auto ready_socket = [&](pid_t pid) { return run + "/ready-" + std::to_string(pid) + ".sock"; };
    std::vector<pid_t> waiting;
    ASSERT_TRUE(soon([&] {
        waiting = children_named(host, "kelmo-ready");
        return waiting.size() == 2 && inode_of(ready_socket(waiting[0])) && inode_of(ready_socket(waiting[1]));
    }));
    const std::vector<ino_t> made = {inode_of(ready_socket(waiting[0])), inode_of(ready_socket(waiting[1]))};

    TelnetClient c = caller(b);
    ASSERT_TRUE(c.wait_for(kFirstStatus));
    EXPECT_NE(std::find(made.begin(), made.end(), inode_of(run + "/node-1.sock")), made.end());
    ASSERT_EQ(nodes_of(host).size(), 1u);
    EXPECT_EQ(inode_of(ready_socket(nodes_of(host)[0])), 0u);

    ASSERT_TRUE(soon([&] { return children_named(host, "kelmo-ready").size() == 2; }));
    const pid_t dies = children_named(host, "kelmo-ready")[0];
    ASSERT_TRUE(soon([&] { return inode_of(ready_socket(dies)) != 0; }));
    kill(dies, SIGKILL);
    EXPECT_TRUE(soon([&] { return inode_of(ready_socket(dies)) == 0; })) << "left by a node that died";

    c.send("\r");
    ASSERT_TRUE(c.wait_closed());
    b.host->send_signal(SIGTERM);
    EXPECT_EQ(b.host->wait_exit(), 0);
    std::vector<std::string> left;
    EXPECT_TRUE(soon([&] {
        left.clear();
        for (const auto &entry : std::filesystem::directory_iterator(run))
            if (entry.path().extension() == ".sock") left.push_back(entry.path().filename());
        return left.empty();
    })) << (left.empty() ? "" : left.front());
}

// The board goes on without its forker: the listener forks its nodes.
TEST(NodePool, ABoardWhoseForkerDiesForksItsOwnNodes)
{
    Board b({"--nodes", "2"});
    ASSERT_TRUE(soon([&] { return children_named(b.host->pid(), "kelmo-ready").size() == 2; }));
    const std::vector<pid_t> forker = children_named(b.host->pid(), "kelmo-forker");
    ASSERT_EQ(forker.size(), 1u);
    kill(forker[0], SIGKILL);
    ASSERT_TRUE(b.wait_for_log("node forker ended: killed by signal 9 (Killed); nodes are forked as callers come"));
    for (int call = 0; call < 4; ++call) {
        TelnetClient c = caller(b);
        ASSERT_TRUE(c.wait_for(kFirstStatus)) << "call " << call;
        c.send("\r");
        ASSERT_TRUE(c.wait_closed());
    }
    EXPECT_TRUE(children_named(b.host->pid(), "kelmo-forker").empty());
}

TEST(Listener, ANodeThatDiesIsLoggedAndItsNodeFreed)
{
    Board b({"--nodes", "1"});
    {
        TelnetClient c = caller(b);
        ASSERT_TRUE(c.wait_for(kFirstStatus));
        std::vector<pid_t> nodes = nodes_of(b.host->pid());
        ASSERT_EQ(nodes.size(), 1u);
        kill(nodes[0], SIGKILL);
        EXPECT_TRUE(c.wait_closed());
    }
    ASSERT_TRUE(b.wait_for_log("node process ended: killed by signal 9"));
    TelnetClient again = caller(b);
    EXPECT_TRUE(again.wait_for(kFirstStatus));
    EXPECT_EQ(b.node_lines(1, "connection from").size(), 2u);
}

TEST(Listener, ServesIPv6)
{
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    // Opening a socket only shows whether the address family is supported; nothing is connected
    // here.
    if (probe < 0) GTEST_SKIP() << "no IPv6 here";
    close(probe);
    Board b({}, "[::1]:0");
    TelnetClient c(b.port, true);
    // This caller never answers the terminal question, so the limit has to cover the two waits of
    // one second before the screen comes.
    EXPECT_TRUE(c.wait_for(kFirstStatus, std::chrono::seconds(5)));
    EXPECT_EQ(b.events("connection from [::1]:").size(), 1u);
}

// [::] once took IPv6 callers only, and a second --listen replaced the
// first.
TEST(Listener, ListensOnEveryAddressGivenAndOnBothFamiliesForTheUnspecified)
{
    int probe = socket(AF_INET6, SOCK_STREAM, 0);
    if (probe < 0) GTEST_SKIP() << "no IPv6 here";
    close(probe);
    Board b({"--listen", "[::]:0"});
    ASSERT_TRUE(b.host->wait_for_err("listening on [::]:")) << b.host->err();
    std::smatch m;
    const std::string err = b.host->err();
    ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(listening on \[::\]:(\d+)\n)"))) << err;
    const int both = std::stoi(m[1]);
    std::vector<TelnetClient> callers;
    callers.emplace_back(b.port);       // 127.0.0.1
    callers.emplace_back(both);         // IPv4 on [::]
    callers.emplace_back(both, true);   // ::1 on [::]
    for (TelnetClient &c : callers) EXPECT_TRUE(c.wait_for(kFirstStatus, std::chrono::seconds(5)));
    EXPECT_EQ(b.events("connection from 127.0.0.1:").size(), 2u);
    EXPECT_EQ(b.events("connection from [::1]:").size(), 1u);
    EXPECT_TRUE(b.events("ffff").empty());
}

// A board run by hand without --log records nothing: it says so once, not
// once per node; with a log it says nothing of the kind.
TEST(Listener, WithoutALogItSaysOnceThatNothingIsRecorded)
{
    const std::string said = "bbs-host: no activity log: nothing this board does is recorded";
    for (const bool logged : {false, true}) {
        TempDir dir;
        copy_sample_board(dir);
        std::vector<std::string> argv = {kHost, "--listen", "127.0.0.1:0", "--settings", dir.path(),
                                         "--user", "Guest", "--flags", "2", "--run-dir", dir.file("run"),
                                         "--charset", "cp437", "KELMO"};
        if (logged) argv.insert(argv.end() - 1, {"--log", dir.file("activity.log")});
        HostProcess host(argv);
        const int port = wait_for_listening_port(host);
        ASSERT_NE(port, 0) << host.err();
        for (int call = 0; call < 2; ++call) {
            TelnetClient c(port);
            c.send(iac(WONT, TTYPE));
            ASSERT_TRUE(c.wait_for(kFirstStatus)) << c.text();
        }
        host.send_signal(SIGTERM);
        EXPECT_EQ(host.wait_exit(), 0);
        size_t times = 0;
        for (size_t at = 0; (at = host.err().find(said, at)) != std::string::npos; at += said.size()) ++times;
        EXPECT_EQ(times, logged ? 0u : 1u) << host.err();
    }
}

TEST(Listener, RefusesBadAddresses)
{
    TempDir dir;
    copy_sample_board(dir);
    // Each entry breaks the address form in one way: no host, no port, a port above 65535, a name
    // in place of a numeric address, a port that is no number.
    for (const char *address : {"2323", "127.0.0.1", "127.0.0.1:99999", "localhost:2323",
                                "127.0.0.1:x"}) {
        ProcessResult r = run_process({kHost, "--listen", address, "--settings", dir.path(),
                                       "--user", "Guest", "KELMO"});
        EXPECT_EQ(r.exit_status, 2) << address;
        // Exactly one line: a plain message, with no usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
}  // namespace kelmo::test
