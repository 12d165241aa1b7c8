// Watching a node: the screen kept and redrawn, the watch layer's keys and
// socket, and bbs-host --spy against a real listener and a door's console.
#include <gtest/gtest.h>

#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "board/console/node_watch.h"
#include "board/console/screen_mirror.h"
#include "board/console/spy_client.h"
#include "board/console/watch_socket.h"
#include "board/options.h"
#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/vterm_screen.h"

namespace kelmo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::VtermScreen;

std::unique_ptr<VtermScreen> screen_of(const std::string &bytes)
{
    auto screen = std::make_unique<VtermScreen>();
    screen->feed(bytes);
    return screen;
}

// ---------------------------------------------------------------------------
// The screen as it stands, redrawn.

TEST(ScreenMirror, RedrawPaintsTheSameCellsCursorAndPen)
{
    std::string scrolled;
    for (int n = 1; n <= 30; ++n)
        scrolled += "\x1b[1;3" + std::to_string(n % 8) + "mline " + std::to_string(n) + "\r\n";
    struct Case { const char *name; std::string bytes; };
    const std::vector<Case> cases = {
        {"text and cursor moves", "Hello\r\nWorld\x1b[5;10Hx\x1b[3;70Hy"},
        {"colours and bold", "\x1b[0;1;33m\x1b[44mYellow on blue\x1b[0;37m grey \x1b[1;30mdark"},
        {"a row cleared in a colour", "\x1b[2;5H\x1b[41mred to the end\x1b[K\x1b[0m"},
        {"code page 437 glyphs", "\x1b[3;3H\xc9\xcd\xbb\xb0\xb1\xb2\xdb\x80\xe1\xfe"},
        {"scrolled past the bottom", scrolled},
        {"reverse, underline, blink", "\x1b[7mrev\x1b[0;4munder\x1b[0;5mblink\x1b[0m"},
        {"blanks inside a row", "abcdef\x1b[1;3H\x1b[1;44m  \x1b[0m\x1b[10;1H"},
        {"256 colours and RGB", "\x1b[38;5;200mX\x1b[48;2;10;20;30mY\x1b[0m"},
        {"the pen left set", "\x1b[12;40Hpen\x1b[0;1;32;45m"},
        {"the screen cleared", "junk\x1b[2J\x1b[1;1H\x1b[0;36mafter"},
        {"a sequence too long for the emulator", "ab\x1b[0" + std::string(16, ';') + "1mcd"},
    };
    for (const Case &c : cases) {
        ScreenMirror whole, split, stepped;
        whole.feed(c.bytes);
        for (char b : c.bytes) split.feed(std::string_view(&b, 1));
        EXPECT_EQ(whole.redraw(), split.redraw()) << c.name;
        // Digested a little at a time, in steps that split sequences.
        for (size_t at = 0; at < c.bytes.size(); at += 7) {
            stepped.feed(std::string_view(c.bytes).substr(at, 7));
            stepped.digest(5);
        }
        EXPECT_EQ(whole.redraw(), stepped.redraw()) << c.name;
        // A character typed after both shows where the cursor and pen stand.
        auto want = screen_of(c.bytes + "P");
        auto got = screen_of(whole.redraw() + "P");
        EXPECT_EQ(screen_difference(*want, *got, 25), "") << c.name;
        EXPECT_EQ(got->cursor(), want->cursor()) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The watch layer over a scripted caller, with a spy on its real socket.

class ScriptedCaller : public CallerLink {
public:
    std::string typed;  // handed out by the next receive
    std::string sent;
    bool receive(std::string &in, size_t max, std::chrono::microseconds) override
    {
        in += typed.substr(0, max);
        typed.erase(0, max);
        return true;
    }
    bool send(std::string_view bytes) override
    {
        sent += bytes;
        return true;
    }
};

// A watcher's end of the watch socket: a spy announcing itself as bbs-host
// --spy does, or (announce false) a --who or --kick.
struct SpyEnd {
    Fd socket;
    int fd;
    explicit SpyEnd(const std::string &path, bool announce = true)
        : socket(connect_watch_socket(path)), fd(socket.get())
    {
        if (announce) send(std::string("\0watch\n", 7));
    }
    void send(const std::string &bytes) const
    {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Everything that waits in the socket now; false at end of stream.
    bool take(std::string &out) const
    {
        for (;;) {
            char buffer[65536];
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) out.append(buffer, static_cast<size_t>(n));
            if (n == 0) return false;
            if (n < 0) return true;
        }
    }
};

struct WatchedNode {
    TempDir dir;
    ScriptedCaller caller;
    std::set<uint16_t> keeps;
    std::vector<uint16_t> offered;
    std::vector<std::string> events;
    NodeWatch watch{caller, 3, "Ann Smith",
                    {[this](uint16_t key) {
                         offered.push_back(key);
                         return keeps.count(key) > 0;
                     },
                     [this](std::string_view e) { events.emplace_back(e); },
                     [] { return std::string("KELMO"); }}};
    std::string typed;  // what receive gave the session
    bool alive = true;

    WatchedNode()
    {
        EXPECT_EQ(watch.offer(dir.file("run")), std::nullopt);
        watch.describe("telnet", "127.0.0.1:4000");
    }
    void receive(std::chrono::microseconds wait = 0us)
    {
        alive = watch.receive(typed, 4096, wait) && alive;
    }
    std::string spy_attached() const
    {
        return "spy attached: pid " + std::to_string(getpid()) + ", user id " +
               std::to_string(geteuid());
    }
};

TEST(NodeWatch, ASpyIsGreetedWithTheScreenAsItStandsThenSeesEveryByte)
{
    WatchedNode node;
    const std::string before = "\x1b[2J\x1b[1;1H\x1b[1;33mHello \xb1\x1b[0;44m\x1b[5;7Hblue";
    ASSERT_TRUE(node.watch.send(before));
    node.receive();
    EXPECT_FALSE(node.watch.screen_copy().has_copy()) << "nobody looked in: no emulator yet";
    SpyEnd spy(node.watch.socket_path());
    node.receive();
    EXPECT_TRUE(node.watch.screen_copy().has_copy());
    std::string got;
    ASSERT_TRUE(spy.take(got));
    const std::string hello = "kelmo-watch/1 node=3 caller=Ann Smith\n";
    ASSERT_EQ(got.substr(0, hello.size()), hello);
    const size_t status_end = got.find('\n', hello.size()) + 1;
    WatchStatus status;
    ASSERT_TRUE(parse_watch_status(got.substr(hello.size(), status_end - hello.size() - 1), status));
    EXPECT_EQ(status.kind, "telnet");
    EXPECT_EQ(status.address, "127.0.0.1:4000");
    EXPECT_EQ(status.module, "KELMO");
    EXPECT_LE(status.idle, 5);  // no key yet: since the node took the caller
    EXPECT_LE(std::abs(status.since - static_cast<long long>(time(nullptr))), 5);
    got.erase(hello.size(), status_end - hello.size());
    auto want = screen_of(before + "P");
    auto shown = screen_of(got.substr(hello.size()) + "P");
    EXPECT_EQ(screen_difference(*want, *shown, 25), "");
    EXPECT_EQ(shown->cursor(), want->cursor());

    ASSERT_TRUE(node.watch.send("!\r\n"));
    got.clear();
    ASSERT_TRUE(spy.take(got));
    EXPECT_EQ(got, "!\r\n");
    EXPECT_EQ(node.caller.sent, before + "!\r\n");
    EXPECT_EQ(node.events, (std::vector<std::string>{node.spy_attached()}));
}

TEST(NodeWatch, SpyKeysAreOfferedToTheModuleAndTheRestTyped)
{
    struct Case {
        const char *name;
        std::string spy_types;
        std::set<uint16_t> keeps;
        std::vector<uint16_t> offered;
        std::string typed;
    };
    const std::vector<Case> cases = {
        {"a kept key is used up", "\x1b[B", {0x5000}, {0x5000}, ""},
        {"a key not kept is typed as sent", "\x1bOQ", {}, {0x3C00}, "\x1bOQ"},
        {"plain bytes are typed", "ab\r", {}, {}, "ab\r"},
        {"a kept key among bytes", "x\x1bOPz", {0x3B00}, {0x3B00}, "xz"},
        {"a lone Escape after the pause", "\x1b", {}, {}, "\x1b"},
        {"an unknown sequence is typed whole", "\x1b[1;5A", {}, {}, "\x1b[1;5A"},
    };
    for (const Case &c : cases) {
        for (bool by_byte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (by_byte ? ", byte by byte" : ""));
            WatchedNode node;
            node.keeps = c.keeps;
            SpyEnd spy(node.watch.socket_path());
            node.receive();
            if (by_byte) {
                for (char b : c.spy_types) {
                    spy.send(std::string(1, b));
                    node.receive();
                }
            } else {
                spy.send(c.spy_types);
            }
            node.caller.typed = "!";  // the caller's key comes with the spy's
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (node.typed.size() < c.typed.size() + 1 &&
                   std::chrono::steady_clock::now() < deadline)
                node.receive(100ms);
            EXPECT_EQ(node.offered, c.offered);
            std::string typed = node.typed;
            std::erase(typed, '!');
            EXPECT_EQ(typed, c.typed);
            EXPECT_TRUE(node.alive);
        }
    }
}

TEST(NodeWatch, CtrlKHangsTheCallerUp)
{
    WatchedNode node;
    SpyEnd spy(node.watch.socket_path());
    node.receive();
    spy.send("x\x0by");
    node.caller.typed = "c";
    node.receive();
    EXPECT_FALSE(node.alive);
    EXPECT_EQ(node.typed, "");
    EXPECT_EQ(node.watch.gone_reason(), "hung up by the sysop");
    EXPECT_FALSE(node.watch.send("more"));
    EXPECT_EQ(node.caller.sent, "\r\nThe sysop has ended your call.\r\n");  // and nothing after
    EXPECT_EQ(node.events.back(), "spy pid " + std::to_string(getpid()) + " hung the caller up");
}

// bbs-host --kick: a command line opened by a NUL, in any pieces.
TEST(NodeWatch, AKickCommandTellsTheCallerAndHangsUp)
{
    using namespace std::string_literals;
    const std::string pid = std::to_string(getpid());
    struct Case {
        std::vector<std::string> pieces;
        bool hung_up;
        std::string told;
        std::string event;
    };
    const Case cases[] = {
        {{"\0kick Back at noon\n"s}, true, "\r\nBack at noon\r\n",
         "spy pid " + pid + " hung the caller up, telling them \"Back at noon\""},
        {{"\0ki"s, "ck Bye \x1b[2J\xff", "\n"}, true, "\r\nBye ?[2J?\r\n",
         "spy pid " + pid + " hung the caller up, telling them \"Bye ?[2J?\""},
        {{"\0shutdown\n"s}, false, "", "spy pid " + pid + " sent an unknown command"},
        {{"\0kick "s + std::string(600, 'x')}, false, "", "spy pid " + pid + " sent too long a command"},
    };
    for (const Case &c : cases) {
        WatchedNode node;
        SpyEnd spy(node.watch.socket_path(), false);
        node.receive();
        for (const std::string &piece : c.pieces) {
            spy.send(piece);
            node.receive(100ms);
        }
        EXPECT_EQ(node.alive, !c.hung_up) << c.event;
        EXPECT_EQ(node.caller.sent, c.told);
        EXPECT_EQ(node.typed, "");  // a command is never typed
        ASSERT_FALSE(node.events.empty());
        EXPECT_EQ(node.events.back(), c.event);
    }
}

TEST(NodeWatch, SpiesLeavingAndTheSessionEndingAreLoggedAndTheSocketRemoved)
{
    WatchedNode node;
    const std::string path = node.watch.socket_path();
    const std::string pid = std::to_string(getpid());
    {
        SpyEnd brief(path);
        node.receive();
    }
    node.receive();
    SpyEnd staying(path);
    node.receive();
    node.watch.detach();
    std::string rest;
    EXPECT_FALSE(staying.take(rest));  // closed by the node
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(node.events, (std::vector<std::string>{node.spy_attached(), "spy left: pid " + pid,
                                                     node.spy_attached(),
                                                     "spy left: pid " + pid + ", session ended"}));
}

// --who reads the greeting and leaves, --kick sends its command: neither
// is a spy attaching and leaving.
TEST(NodeWatch, OnlyASpyIsLoggedAsOne)
{
    using namespace std::string_literals;
    const std::string pid = std::to_string(getpid());
    struct Case {
        const char *name;
        bool announce;
        std::string sends;
        std::vector<std::string> events;  // attached and left stand for the spy's lines
    };
    const Case cases[] = {
        {"--who", false, "", {}},
        {"--kick", false, "\0kick Bye\n"s, {"spy pid " + pid + " hung the caller up, telling them \"Bye\""}},
        {"a spy announced", true, "", {"attached", "left"}},
        {"a spy typing unannounced", false, "x", {"attached", "left"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WatchedNode node;
        {
            SpyEnd spy(node.watch.socket_path(), c.announce);
            node.receive();
            std::string greeting;
            ASSERT_TRUE(spy.take(greeting));
            ASSERT_NE(greeting.find("kelmo-watch/1 node=3"), std::string::npos);
            if (!c.sends.empty()) spy.send(c.sends);
            node.receive(100ms);
        }
        node.receive(100ms);
        node.watch.detach();
        std::vector<std::string> want;
        for (const std::string &e : c.events)
            want.push_back(e == "attached" ? node.spy_attached() : e == "left" ? "spy left: pid " + pid : e);
        EXPECT_EQ(node.events, want);
    }
}

TEST(NodeWatch, TheLocalConsoleSeesTheScreenInItsCharsetAndTypes)
{
    int keys[2], screen[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(screen), 0);
    WatchedNode node;
    node.watch.add_console(keys[0], screen[1], Charset::utf8);
    node.keeps = {0x4800};
    ASSERT_TRUE(node.watch.send("\xb0 ok"));
    ASSERT_EQ(write(keys[1], "\x1b[Aq", 4), 4);
    node.receive();
    EXPECT_EQ(node.offered, (std::vector<uint16_t>{0x4800}));
    EXPECT_EQ(node.typed, "q");
    char buffer[64];
    ssize_t n = read(screen[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "\u2591 ok");
    for (int fd : {keys[0], keys[1], screen[0], screen[1]}) close(fd);
}

// The session reads typed keys in UTF-8, as the caller's come: a console
// in the PC set has its bytes turned so, a spy sends UTF-8 already.
TEST(NodeWatch, KeysTypedByWatchersReachTheSessionInUtf8)
{
    for (const Charset charset : {Charset::cp437, Charset::utf8}) {
        SCOPED_TRACE(charset_name(charset));
        int keys[2], screen[2];
        ASSERT_EQ(pipe(keys), 0);
        ASSERT_EQ(pipe(screen), 0);
        WatchedNode node;
        node.watch.add_console(keys[0], screen[1], charset);
        const std::string typed = charset == Charset::cp437 ? "\x82\xC9" : "\xC3\xA9\xE2\x95\x94";
        ASSERT_EQ(write(keys[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
        node.receive();
        SpyEnd spy(node.watch.socket_path());
        node.receive();
        spy.send("\xE2\x98");
        node.receive(100ms);
        spy.send("\xBA");
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (node.typed.size() < 8 && std::chrono::steady_clock::now() < deadline) node.receive(100ms);
        EXPECT_EQ(node.typed, "\xC3\xA9\xE2\x95\x94\xE2\x98\xBA");
        for (int fd : {keys[0], keys[1], screen[0], screen[1]}) close(fd);
    }
}

// ---------------------------------------------------------------------------
// The run directory and the socket in it.

TEST(WatchSocket, TheRunDirectoryIsOnlyEverTheUsersOwn)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("open"));
    chmod(dir.file("open").c_str(), 0755);
    std::filesystem::create_directory(dir.file("fine"));
    chmod(dir.file("fine").c_str(), 0700);
    dir.write("file", "");
    std::filesystem::create_directory_symlink(dir.file("fine"), dir.file("link"));
    struct Case { std::string name; const char *problem; };  // nullptr: usable
    const std::vector<Case> cases = {
        {"new", nullptr},
        {"fine", nullptr},
        {"open", "lets group or others in"},
        {"file", "is not a directory"},
        {"link", "is not a directory"},
        {"missing/new", "cannot make run directory"},
    };
    mode_t old_umask = umask(0);
    for (const Case &c : cases) {
        auto problem = prepare_run_dir(dir.file(c.name));
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, std::nullopt) << c.name;
            struct stat st {};
            ASSERT_EQ(lstat(dir.file(c.name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << c.name;
        } else {
            ASSERT_NE(problem, std::nullopt) << c.name;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
    umask(old_umask);
}

TEST(WatchSocket, AnotherUsersRunDirectoryIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    TempDir dir;
    std::filesystem::create_directory(dir.file("theirs"));
    chmod(dir.file("theirs").c_str(), 0700);
    ASSERT_EQ(chown(dir.file("theirs").c_str(), 65534, 65534), 0);
    auto problem = prepare_run_dir(dir.file("theirs"));
    ASSERT_NE(problem, std::nullopt);
    EXPECT_NE(problem->find("belongs to user id 65534"), std::string::npos) << *problem;
}

// A socket bound at path and closed, as a node that crashed leaves it.
void leave_stale_socket(const std::string &path)
{
    const auto socket = open_watch_socket(path);
    ASSERT_TRUE(socket) << socket.problem();
}

TEST(WatchSocket, OnlyAStaleSocketIsReplaced)
{
    TempDir dir;
    const std::string path = dir.file("node-1.sock");
    struct Case {
        const char *name;
        std::function<Fd()> leave;  // what is at path first, kept open meanwhile
        const char *problem;         // nullptr: bound
    };
    const std::vector<Case> cases = {
        {"nothing", [] { return Fd(); }, nullptr},
        {"a stale socket", [&] { leave_stale_socket(path); return Fd(); }, nullptr},
        {"a live node's socket", [&] { return std::move(*open_watch_socket(path)); },
         "is in use by a running node"},
        {"a file", [&] { dir.write("node-1.sock", "keep"); return Fd(); }, "is not a socket"},
    };
    for (const Case &c : cases) {
        std::filesystem::remove(path);
        const Fd first = c.leave();
        const auto socket = open_watch_socket(path);
        if (c.problem == nullptr) {
            ASSERT_TRUE(socket) << c.name << ": " << socket.problem();
            struct stat st {};
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode)) << c.name;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
            EXPECT_TRUE(connect_watch_socket(path)) << c.name;
        } else {
            ASSERT_FALSE(socket) << c.name;
            EXPECT_NE(socket.problem().find(c.problem), std::string::npos) << c.name << ": " << socket.problem();
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path))) << c.name;
        }
    }
}

TEST(WatchSocket, TheHelloNamesTheNodeAndTheCaller)
{
    int node = 0;
    std::string caller;
    ASSERT_TRUE(parse_watch_hello("kelmo-watch/1 node=12 caller=Ann Smith", node, caller));
    EXPECT_EQ(node, 12);
    EXPECT_EQ(caller, "Ann Smith");
    std::string line = watch_hello(7, "Bad\x1b[2JName");
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    ASSERT_TRUE(parse_watch_hello(line, node, caller));
    EXPECT_EQ(node, 7);
    EXPECT_EQ(caller, "Bad?[2JName");
    for (const char *bad : {"", "hello", "kelmo-watch/1 node= caller=x",
                            "kelmo-watch/1 node=x caller=y", "kelmo-watch/2 node=1 caller=z",
                            "kelmo-watch/1 node=123456 caller=z"})
        EXPECT_FALSE(parse_watch_hello(bad, node, caller)) << bad;
}

TEST(SpyStatus, TheCallersNameIsShownQuotedWithItsControlsEscaped)
{
    struct Case { std::string caller, shows; };
    const Case cases[] = {
        {"Ann Smith", "\"Ann Smith\""},
        {"Eve\xC2\x9B" "2J\xC2\x9D" "0;x\x07", "\"Eve\\xC2\\x9B2J\\xC2\\x9D0;x\\x07\""},  // U+009B, U+009D
        {"Eve\x9B" "2J", "\"Eve\\x9B2J\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(spy_status_text(3, c.caller), " node 3  " + c.shows + "  Ctrl-] leaves  Ctrl-K hangs up");
    // Where the caller is, as the board saw it (after any PROXY header).
    EXPECT_EQ(spy_status_text(2, "Ann", "203.0.113.9:4000"),
              " node 2  \"Ann\"  203.0.113.9  Ctrl-] leaves  Ctrl-K hangs up");
    EXPECT_EQ(spy_status_text(2, "Ann", "local"), " node 2  \"Ann\"  Ctrl-] leaves  Ctrl-K hangs up");
}

TEST(SpyStatus, TheLineFitsEightyColumnsWithItsKeysWhole)
{
    const std::string name35(35, 'n'), v6 = "[2001:db8:1234:5678:9abc:def0:1234:5678]:4000";
    struct Case { int node; std::string caller, address; bool hide; std::string shows; };
    const Case cases[] = {
        {2, "Ann Smith", "203.0.113.9:4000", true,
         " node 2  \"Ann Smith\"  203.0.113.9  Ctrl-] leaves  Ctrl-K hangs up  Ctrl-T hides"},
        {2, "Ann Smith", "203.0.113.9:4000", false,
         " node 2  \"Ann Smith\"  203.0.113.9  Ctrl-] leaves  Ctrl-K hangs up"},
        {12, "Ann Smith", v6, true,
         " node 12  \"Ann Smith\"  ^] leaves  ^K hangs up  ^T hides"},  // no room for the address
        {12, name35, "203.0.113.9:4000", true,
         " node 12  \"" + std::string(17, 'n') + "...\"  203.0.113.9  ^] leaves  ^K hangs up  ^T hides"},
        {65535, name35, v6, true, " node 65535  \"" + std::string(27, 'n') + "...\"  ^] leaves  ^K hangs up  ^T hides"},
        {3, "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m " + std::string(24, 'x'), "203.0.113.9:4000", true,
         " node 3  \"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m xxxxx...\"  203.0.113.9  ^] leaves  ^K hangs up  ^T hides"},
    };
    for (const Case &c : cases) {
        const std::string line = spy_status_text(c.node, c.caller, c.address, c.hide, 79);
        EXPECT_EQ(line, c.shows);
        const auto columns = std::count_if(line.begin(), line.end(),
                                           [](char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; });
        EXPECT_LE(columns, 79) << line;
    }
}

TEST(SpyOptions, SpyTakesANodeAndNothingThatServesACaller)
{
    struct Case { std::vector<std::string> args; const char *problem; };  // nullptr: parsed
    const std::vector<Case> cases = {
        {{"--spy", "2", "--run-dir", "/run/x"}, nullptr},
        {{"--spy", "0"}, "bad --spy value"},
        {{"--spy", "two"}, "bad --spy value"},
        {{"--spy", "2", "KELMO"}, "--spy watches a running node"},
        {{"--spy", "2", "--listen", "127.0.0.1:0"}, "--spy watches a running node"},
        {{"--spy", "2", "--telnet"}, "--spy watches a running node"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"bbs-host"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        auto parsed = parse_options(static_cast<int>(argv.size()), argv.data());
        if (c.problem == nullptr) {
            ASSERT_TRUE(parsed.ok()) << parsed.problem();
            EXPECT_EQ(parsed->spy, 2);
            EXPECT_EQ(parsed->run_dir, "/run/x");
        } else {
            ASSERT_TRUE(!parsed.ok()) << c.problem;
            EXPECT_NE(parsed.problem().find(c.problem), std::string::npos)
                << parsed.problem();
        }
    }
}

}  // namespace
}  // namespace kelmo

// ---------------------------------------------------------------------------
// bbs-host --spy against the real host.

namespace kelmo::test {
namespace {

using namespace std::chrono_literals;

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";
constexpr auto kDeadline = 20s;

// Reads more of what p is sent for a moment: a wait for text that never comes.
template <class P> void read_a_while(P &p) { p.wait_for(std::string("\x01\x02\x03", 3), 20ms); }

// Reads p until the screen its bytes draw satisfies ok; false at the deadline.
template <class P>
bool shows(P &p, const std::function<std::string(const P &)> &bytes,
           const std::function<bool(const VtermScreen &)> &ok, int rows = 25)
{
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        VtermScreen screen(80, rows);
        screen.feed(bytes(p));
        if (ok(screen)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        read_a_while(p);
    }
}

bool caller_shows(TelnetClient &caller, const std::function<bool(const VtermScreen &)> &ok)
{
    return shows<TelnetClient>(caller, [](const TelnetClient &c) { return c.text(); }, ok);
}

// The spy's terminal is 80x26 unless told.
bool spy_shows(PtyProcess &spy, const std::function<bool(const VtermScreen &)> &ok, int rows = 26)
{
    return shows<PtyProcess>(spy, [](const PtyProcess &s) { return s.output(); }, ok, rows);
}

bool bar_on(const VtermScreen &s, int row) { return s.foreground(24, row).index == 15; }

// The sample board, its status line kept still (no idle turns), a node's
// run directory in it.
struct Board {
    TempDir dir;
    Board()
    {
        copy_sample_board(dir);
        std::string kit = dir.read("ZUL!KIT.INI");
        kit.replace(kit.find("Delay=1500"), 10, "Delay=30000");
        dir.write("ZUL!KIT.INI", kit);
    }
    std::string run_dir() const { return dir.file("run"); }
    std::string socket(int node) const
    {
        return run_dir() + "/node-" + std::to_string(node) + ".sock";
    }
    std::unique_ptr<HostProcess> listen(const std::vector<std::string> &modules,
                                        const std::vector<std::string> &extra = {}) const
    {
        std::vector<std::string> argv = {
            kHost, "--listen", "127.0.0.1:0", "--run-dir", run_dir(), "--settings", dir.path(),
            "--user", "Guest", "--flags", "2", "--charset", "cp437", "--log",
            dir.file("activity.log"), "--per-address", "0"};  // every caller is from loopback
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), modules.begin(), modules.end());
        auto host = std::make_unique<HostProcess>(argv);
        // The line may come in pieces: up to its end.
        EXPECT_TRUE(host->wait_for_err("listening on") && host->wait_for_err("\n")) << host->err();
        return host;
    }
    // A spy on a terminal with a row for the status line, unless told.
    std::unique_ptr<PtyProcess> spy(int node, int columns = 80, int rows = 26) const
    {
        return std::make_unique<PtyProcess>(
            std::vector<std::string>{kHost, "--spy", std::to_string(node), "--run-dir", run_dir(),
                                     "--charset", "cp437"},
            columns, rows);
    }
    // The events of one node's log lines.
    std::vector<std::string> events(int node) const
    {
        const std::string mark = "node " + std::to_string(node) + " \"Guest\": ";
        std::vector<std::string> out;
        const std::string log = dir.read("activity.log");
        for (size_t at = 0, end; at < log.size(); at = end + 1) {
            end = log.find('\n', at);
            std::string line = log.substr(at, end - at);
            size_t m = line.find(mark);
            if (m != std::string::npos) out.push_back(line.substr(m + mark.size()));
        }
        return out;
    }
    // How the node's session ended: its last "... session ended" event.
    std::string session_end(int node) const
    {
        std::string last;
        for (const std::string &e : events(node))
            if (e.ends_with("session ended")) last = e;
        return last;
    }
    bool logged(int node, const std::string &starting) const
    {
        for (const std::string &e : events(node))
            if (e.rfind(starting, 0) == 0) return true;
        return false;
    }
};

// Waits until the host has its terminal in raw mode: keys typed before
// would be taken by the line discipline.
bool raw_mode(const PtyProcess &p)
{
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while ((p.mode().c_lflag & ICANON) != 0)
        if (std::chrono::steady_clock::now() >= end) return false;
    return true;
}

bool status_line_on(const VtermScreen &s, int row)
{
    return s.row_text(row).find("node 1  \"Guest\"") != std::string::npos;
}

bool status_line_shown(const VtermScreen &s) { return status_line_on(s, s.rows()); }

TEST(Spy, SeesTheScreenAsItStandsAndMovesTheBarThenLeaves)
{
    Board board;
    auto host = board.listen({"KELMO", "KELMORUN"});
    TelnetClient caller(listening_port(host->err()));
    ASSERT_TRUE(caller.wait_for(kFirstStatus)) << caller.text();
    auto spy = board.spy(1);
    auto want = std::make_unique<VtermScreen>();
    want->feed(caller.text());
    std::string diff;
    EXPECT_TRUE(spy_shows(*spy, [&](const VtermScreen &s) {
        diff = screen_difference(*want, s, 24);
        return diff.empty() && status_line_shown(s);
    })) << diff;
    VtermScreen spy_screen(80, 26);
    spy_screen.feed(spy->output());
    EXPECT_NE(spy_screen.row_text(26).find("Ctrl-] leaves"), std::string::npos)
        << spy_screen.row_text(26);

    spy->type("\x1b[B");  // Down, through the module's local-key hook
    EXPECT_TRUE(caller_shows(caller, [](const VtermScreen &s) {
        return bar_on(s, 11) && !bar_on(s, 9);
    }));
    EXPECT_TRUE(spy_shows(*spy, [](const VtermScreen &s) { return bar_on(s, 11); }));
    EXPECT_EQ(spy->mode().c_lflag & (ECHO | ICANON), 0u);
    spy->type("\x1d");  // Ctrl-]: the node goes on without the spy
    EXPECT_EQ(spy->wait_exit(), 0);
    EXPECT_EQ(spy->mode().c_lflag & (ECHO | ICANON), tcflag_t(ECHO | ICANON));
    EXPECT_NE(spy->output().find("left node 1"), std::string::npos);

    caller.send(" \r");
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_NE(board.dir.read("KELMO!.INI").find("Guest=0,0,1,0,0\n"), std::string::npos)
        << board.dir.read("KELMO!.INI");
    EXPECT_FALSE(std::filesystem::exists(board.socket(1)));
    EXPECT_TRUE(board.logged(1, "spy attached: pid "));
    EXPECT_TRUE(board.logged(1, "spy left: pid "));
    EXPECT_EQ(board.session_end(1), "session ended");
}

TEST(Spy, OnTwentyFiveRowsTheStatusLineIsShownOnlyOnRequest)
{
    Board board;
    auto host = board.listen({"PROBE"}, {"--modules", KELMO_TEST_MODULE_DIR, "--user", "Ann Smith"});
    // The longest IPv4 address: the status line still fits 80 columns.
    TelnetClient caller = TelnetClient::from("127.100.200.251", listening_port(host->err()));
    caller.send("a");
    ASSERT_TRUE(caller.wait_for("a"));
    caller.send("\x1b[25;1Hthe caller's row 25");  // echoed by the probe
    ASSERT_TRUE(caller.wait_for("row 25"));
    auto spy = board.spy(1, 80, 25);
    auto callers_rows = [&](const VtermScreen &s) {
        VtermScreen want;
        want.feed(caller.text());
        return screen_difference(want, s, 25).empty();
    };
    EXPECT_TRUE(spy_shows(*spy, callers_rows, 25)) << spy->output();
    spy->type("\x14");  // Ctrl-T: the status line over row 25
    EXPECT_TRUE(spy_shows(*spy, [](const VtermScreen &s) {
        return s.row_text(25) == " node 1  \"Ann Smith\"  127.100.200.251  ^] leaves  ^K hangs up  ^T hides";
    }, 25)) << spy->output();
    spy->type("\x14");  // and the caller's row back
    EXPECT_TRUE(spy_shows(*spy, callers_rows, 25)) << spy->output();
    caller.send("q");
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_EQ(caller.text().find('\x14'), std::string::npos) << "Ctrl-T is the spy's own";
    EXPECT_EQ(spy->wait_exit(), 0);
}

TEST(Spy, ATerminalSmallerThanTheCallersIsRefused)
{
    Board board;
    auto host = board.listen({"PROBE"}, {"--modules", KELMO_TEST_MODULE_DIR});
    TelnetClient caller(listening_port(host->err()));
    caller.send("a");
    ASSERT_TRUE(caller.wait_for("a"));
    struct Case { int columns, rows; };
    for (const Case c : {Case{79, 25}, Case{80, 24}, Case{132, 20}}) {
        const std::string size = std::to_string(c.columns) + "x" + std::to_string(c.rows);
        auto spy = board.spy(1, c.columns, c.rows);
        EXPECT_EQ(spy->wait_exit(), 2) << size;
        EXPECT_NE(spy->output().find("the spy needs a terminal of 80x25 at least, 80x26 for its "
                                     "status line (this one is " + size + ")"),
                  std::string::npos) << spy->output();
    }
    EXPECT_FALSE(board.logged(1, "spy attached")) << "refused before it looks in";
    caller.send("q");
    EXPECT_TRUE(caller.wait_closed());
}

TEST(Spy, KeysTheHookKeepsAreStashedAndOthersTyped)
{
    Board board;
    auto host = board.listen({"PROBE"}, {"--modules", KELMO_TEST_MODULE_DIR});
    TelnetClient caller(listening_port(host->err()));
    caller.send("a");
    ASSERT_TRUE(caller.wait_for("a"));
    auto spy = board.spy(1);
    ASSERT_TRUE(spy_shows(*spy, status_line_shown));
    struct Case { const char *name; std::string types; std::string caller_sees; };
    const std::vector<Case> cases = {
        {"F1, kept by the handler", "\x1bOP", "<local 3B00>"},
        {"F2, not kept", "\x1bOQ", "\x1bOQ"},
        {"a letter", "z", "z"},
        {"Down, not kept by this module", "\x1b[B", "\x1b[B"},
    };
    size_t seen = caller.text().size();
    for (const Case &c : cases) {
        spy->type(c.types);
        ASSERT_TRUE(caller.wait_for(c.caller_sees)) << c.name << ": " << caller.text();
        EXPECT_NE(caller.text().find(c.caller_sees, seen), std::string::npos) << c.name;
        seen = caller.text().size();
    }
    caller.send("q");
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_EQ(spy->wait_exit(), 0);
    EXPECT_NE(spy->output().find("node 1: session ended"), std::string::npos);
}

TEST(Spy, CtrlKHangsTheCallerUpAndNothingIsStored)
{
    Board board;
    const std::string stored = board.dir.read("KELMO!.INI");
    auto host = board.listen({"KELMO", "KELMORUN"});
    TelnetClient caller(listening_port(host->err()));
    ASSERT_TRUE(caller.wait_for(kFirstStatus));
    caller.send(" ");  // tags item 1, not confirmed
    ASSERT_TRUE(caller_shows(caller, [](const VtermScreen &s) { return s.text(20, 9) == "*"; }));
    auto spy = board.spy(1);
    ASSERT_TRUE(spy_shows(*spy, status_line_shown));
    spy->type("\x0b");
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_EQ(spy->wait_exit(), 0);
    EXPECT_EQ(board.dir.read("KELMO!.INI"), stored);
    EXPECT_FALSE(std::filesystem::exists(board.socket(1)));
    EXPECT_TRUE(board.logged(1, "spy pid "));
    EXPECT_FALSE(board.logged(1, "stored "));
    EXPECT_FALSE(board.logged(1, "module \"KELMORUN\" started"));
    EXPECT_EQ(board.session_end(1), "caller gone (hung up by the sysop), session ended");
}

TEST(Spy, NoSocketIsLeftWhenTheNodeEndsByHangUp)
{
    struct Case { const char *name; std::function<void(TelnetClient &, HostProcess &)> end; };
    const std::vector<Case> cases = {
        {"the caller hangs up", [](TelnetClient &c, HostProcess &) { c.close_now(); }},
        {"the listener stops (SIGHUP to the node)",
         [](TelnetClient &, HostProcess &h) { h.send_signal(SIGTERM); }},
    };
    for (const Case &c : cases) {
        Board board;
        auto host = board.listen({"KELMO"});
        TelnetClient caller(listening_port(host->err()));
        ASSERT_TRUE(caller.wait_for(kFirstStatus)) << c.name;
        auto spy = board.spy(1);
        ASSERT_TRUE(spy_shows(*spy, status_line_shown)) << c.name;
        ASSERT_TRUE(std::filesystem::exists(board.socket(1))) << c.name;
        c.end(caller, *host);
        EXPECT_EQ(spy->wait_exit(), 0) << c.name;
        EXPECT_NE(spy->output().find("node 1: session ended"), std::string::npos) << c.name;
        EXPECT_FALSE(std::filesystem::exists(board.socket(1))) << c.name;
        EXPECT_TRUE(board.logged(1, "spy left: pid ")) << c.name;
    }
}

// A repeat of the last glyph before any glyph once wedged libvterm in the
// node's copy of the screen and in the spy's: neither answered, and the
// caller's hang-up ended neither.
TEST(Spy, ARepeatBeforeAnyGlyphWedgesNeitherTheNodeNorItsSpy)
{
    Board board;
    auto host = board.listen({"PROBE"}, {"--modules", KELMO_TEST_MODULE_DIR});
    TelnetClient caller(listening_port(host->err()));
    caller.send("\x1b[5bz");  // echoed by the probe
    ASSERT_TRUE(caller.wait_for("z"));
    auto spy = board.spy(1);
    EXPECT_TRUE(spy_shows(*spy, [&](const VtermScreen &s) {
        VtermScreen want;
        want.feed(caller.text());
        return screen_difference(want, s, 24).empty() && status_line_shown(s);
    })) << spy->output();
    caller.send("\x1b[5b");
    caller.close_now();
    EXPECT_EQ(spy->wait_exit(), 0);
    EXPECT_NE(spy->output().find("node 1: session ended"), std::string::npos);
    EXPECT_EQ(board.session_end(1), "caller gone (hang-up), session ended");
}

TEST(Spy, AStaleSocketIsReplacedByTheNextNode)
{
    Board board;
    std::filesystem::create_directory(board.run_dir());
    chmod(board.run_dir().c_str(), 0700);
    leave_stale_socket(board.socket(1));
    auto host = board.listen({"PROBE"}, {"--modules", KELMO_TEST_MODULE_DIR});
    TelnetClient caller(listening_port(host->err()));
    caller.send("a");
    ASSERT_TRUE(caller.wait_for("a"));
    auto spy = board.spy(1);
    EXPECT_TRUE(spy_shows(*spy, status_line_shown)) << spy->output();
    caller.send("q");
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_EQ(spy->wait_exit(), 0);
    EXPECT_FALSE(std::filesystem::exists(board.socket(1)));
}

TEST(Spy, ARunDirectoryOthersCanEnterIsNotUsedAndTheCallerServedAnyway)
{
    Board board;
    std::filesystem::create_directory(board.run_dir());
    chmod(board.run_dir().c_str(), 0755);
    auto host = board.listen({"PROBE"}, {"--modules", KELMO_TEST_MODULE_DIR});
    TelnetClient caller(listening_port(host->err()));
    caller.send("aq");
    EXPECT_TRUE(caller.wait_for("a"));
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_TRUE(host->wait_for_err("node 1: no watch socket: run directory")) << host->err();
    EXPECT_NE(host->err().find("lets group or others in"), std::string::npos) << host->err();
    EXPECT_FALSE(std::filesystem::exists(board.socket(1)));
    EXPECT_TRUE(board.logged(1, "no watch socket: "));
}

TEST(Spy, WatchesTheLocalTerminalsCallerOnlyGivenARunDirectory)
{
    Board board;
    std::vector<std::string> argv = {kHost, "--settings", board.dir.path(), "--user", "Guest",
                                     "--node", "3", "--modules", KELMO_TEST_MODULE_DIR, "PROBE"};
    {
        PtyProcess caller(argv);
        ASSERT_TRUE(raw_mode(caller));
        caller.type("a");
        ASSERT_TRUE(caller.wait_for("a"));
        EXPECT_FALSE(std::filesystem::exists(board.run_dir()));
        caller.type("q");
        EXPECT_EQ(caller.wait_exit(), 0);
    }
    argv.insert(argv.end() - 1, {"--run-dir", board.run_dir()});
    PtyProcess caller(argv);
    ASSERT_TRUE(raw_mode(caller));
    caller.type("a");
    ASSERT_TRUE(caller.wait_for("a"));
    auto spy = board.spy(3);
    ASSERT_TRUE(spy_shows(*spy, [](const VtermScreen &s) {
        return s.row_text(26).find("node 3  \"Guest\"") != std::string::npos && s.row_text(1) == "a";
    })) << spy->output();
    spy->type("\x1bOPz");
    EXPECT_TRUE(caller.wait_for("a<local 3B00>z")) << caller.output();
    caller.type("q");
    EXPECT_EQ(caller.wait_exit(), 0);
    EXPECT_EQ(spy->wait_exit(), 0);
    EXPECT_FALSE(std::filesystem::exists(board.socket(3)));
}

TEST(Spy, SaysSoWhenThereIsNoSuchNode)
{
    Board board;
    std::filesystem::create_directory(board.run_dir());
    leave_stale_socket(board.socket(2));
    struct Case { int node; const char *says; };
    const std::vector<Case> cases = {
        {3, "no node 3 is running"},
        {2, "node 2 is not answering"},
    };
    for (const Case &c : cases) {
        ProcessResult r =
            run_process({kHost, "--spy", std::to_string(c.node), "--run-dir", board.run_dir()});
        EXPECT_EQ(r.exit_status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Spy, APeerWithAnotherUserIdIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Board board;
    auto host = board.listen({"PROBE"}, {"--modules", KELMO_TEST_MODULE_DIR});
    TelnetClient caller(listening_port(host->err()));
    caller.send("a");
    ASSERT_TRUE(caller.wait_for("a"));
    // Past the directory and file modes, so the peer check alone decides.
    chmod(board.dir.path().c_str(), 0711);
    chmod(board.run_dir().c_str(), 0711);
    chmod(board.socket(1).c_str(), 0666);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        const Fd socket = connect_watch_socket(board.socket(1));
        const int fd = socket.get();
        if (fd < 0) _exit(11);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) _exit(12);
        char c;
        _exit(read(fd, &c, 1) == 0 ? 0 : 13);  // closed, nothing said
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    caller.send("q");
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_TRUE(board.logged(1, "spy refused: pid " + std::to_string(child) +
                                    ", user id 65534 is not this node's user"))
        << board.dir.read("activity.log");
}

TEST(LocalConsole, ADoorOnATerminalShowsTheCallerAndTakesTheSysopsKeys)
{
    Board board;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);  // pair[1] handed down
    fcntl(pair[0], F_SETFD, FD_CLOEXEC);
    TelnetClient caller = TelnetClient::adopt(pair[0]);
    board.dir.write("DOOR32.SYS", "2\n" + std::to_string(pair[1]) +
                                      "\n38400\nKelmo Board\n17\nGuest Real\nGuest\n50\n45\n"
                                      "1\n1\n");
    PtyProcess door({kHost, "--door32", board.dir.file("DOOR32.SYS"), "--local-console",
                     "--settings", board.dir.path(), "--flags", "2", "--run-dir", board.run_dir(), "--charset",
                     "cp437", "--log", board.dir.file("activity.log"), "KELMO"});
    close(pair[1]);
    ASSERT_TRUE(caller.wait_for(kFirstStatus)) << caller.text();
    ASSERT_TRUE(door.wait_for(kFirstStatus)) << door.output();
    EXPECT_EQ(door.mode().c_lflag & (ECHO | ICANON), 0u);
    door.type("\x1b[B");  // Down at the console
    EXPECT_TRUE(caller_shows(caller, [](const VtermScreen &s) { return bar_on(s, 11); }));
    caller.send(" \r");
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_NE(board.dir.read("KELMO!.INI").find("Guest=0,0,1,0,0\n"), std::string::npos)
        << board.dir.read("KELMO!.INI");
    EXPECT_TRUE(board.logged(1, "local console watching"));
}

}  // namespace
}  // namespace kelmo::test
