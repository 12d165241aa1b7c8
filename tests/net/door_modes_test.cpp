// bbs-host as a door the way BBS packages start one: on standard input and
// output (--stdio, handle -1, formats without a handle), on a socket given
// by --socket, and from a terminal that is not the caller's, which it
// leaves as it was unless asked to be its local console.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vterm.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {
namespace {

// Starts bbs-host with various drop files, sockets and terminals, plays the caller, and judges it
// by its screens, exit status, activity log and KELMO!.INI. A test copies the sample board, writes
// a drop file and starts the host, then waits for a known screen before it sends keys.
// InheritedSocket holds both ends of a caller's connection, and BbsConsole wraps the host in a
// shell on a terminal of its own. The log and KELMO!.INI are read after the host has ended.
const std::string kHost = KELMO_BIN_DIR "/bbs-host";
// These two texts pace the tests: the first shows that the door is serving, and the second, which
// follows a space, that it took a key.
const std::string kFirstStatus = "Arrows or 8/2 move the bar";
const std::string kSecondStatus = "Space tags or untags an item";

std::string door32(const std::string &handle, const std::string &comm_type = "2")
{
    return comm_type + "\r\n" + handle + "\r\n38400\r\nSome BBS\r\n17\r\nGus Test\r\nGuest\r\n20\r\n30\r\n"
           "1\r\n3\r\n";
}

std::vector<std::string> host_args(const TempDir &dir, std::vector<std::string> door,
                                   std::vector<std::string> modules = {"KELMO"},
                                   const std::string &charset = "cp437")
{
    // The log and run directory lie inside the test's own directory, so that runs don't meet. With
    // the default charset the host has nothing to ask the terminal; "auto" makes it probe.
    std::vector<std::string> argv = {kHost, "--settings", dir.path(), "--flags", "2",
                                     "--log", dir.file("activity.log"), "--run-dir",
                                     dir.file("run"), "--charset", charset};
    // The door's options go before the modules, which end the command line.
    argv.insert(argv.end(), door.begin(), door.end());
    argv.insert(argv.end(), modules.begin(), modules.end());
    return argv;
}

bool has(const std::vector<std::string> &events, const std::string &prefix)
{
    // rfind from position 0 can match at the start alone, so this is a prefix test: "door caller
    // on standard input and output" accepts any reason in brackets after it.
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string &e) { return e.rfind(prefix, 0) == 0; });
}

// A socket the door inherits at the same number, and its peer here.
struct InheritedSocket {
    int here = -1, there = -1;
    InheritedSocket()
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        here = pair[0];
        there = pair[1];
        // Without this the door would inherit the caller's end too, and by holding it open would
        // keep itself from seeing the caller go. The other end stays inheritable on purpose.
        fcntl(here, F_SETFD, FD_CLOEXEC);
    }
    // Both descriptors are closed here, so an object must not be copied. Clients are given a dup
    // of "here" and leave this one alone.
    ~InheritedSocket()
    {
        close(here);
        close(there);
    }
    bool readable_here() const
    {
        // A timeout of 0 looks without waiting, which is enough once the door has exited: whatever
        // it wrote is already there.
        pollfd p{here, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
};

TEST(StdioDoor, ServesStandardInputAndOutputAndLeavesTheDropFilesSocketAlone)
{
    struct Case {
        const char *what;
        std::vector<std::string> options;
        const char *handle;  // nullptr: the socket's
        const char *comm_type;
        const char *note;
    };
    // The note in the log tells which rule chose standard input and output. --stdio wins over a
    // usable handle, -1 means the same under either comm type, and handle 0 is called "local" with
    // comm type 0 but "handle 0" with 2. With --stdio, --local-console is answered by a note that
    // there is none.
    const Case cases[] = {
        {"--stdio", {"--stdio"}, nullptr, "2", "door caller on standard input and output (--stdio)"},
        {"handle -1", {}, "-1", "2", "door caller on standard input and output (handle -1)"},
        {"handle -1, comm type 0", {}, "-1", "0",
         "door caller on standard input and output (handle -1)"},
        {"handle 0, comm type 0", {}, "0", "0", "door caller on standard input and output (local)"},
        {"handle 0, comm type 2", {}, "0", "2", "door caller on standard input and output (handle 0)"},
        {"--local-console", {"--stdio", "--local-console"}, nullptr, "2",
         "door caller on standard input and output (--stdio), no local console (watch with --spy)"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        copy_sample_board(dir);
        InheritedSocket socket;
        dir.write("DOOR32.SYS",
                  door32(c.handle == nullptr ? std::to_string(socket.there) : c.handle, c.comm_type));
        ASSERT_EQ(write(socket.here, "x", 1), 1);  // a key the door must not take
        std::vector<std::string> door = {"--door32", dir.file("DOOR32.SYS")};
        door.insert(door.end(), c.options.begin(), c.options.end());
        PtyProcess host(host_args(dir, door));
        ASSERT_TRUE(host.wait_for(kFirstStatus)) << c.what << host.output();
        // The /proc entry exists as long as the host has that descriptor open, so it shows from
        // outside whether the socket was closed.
        const std::string inherited =
            "/proc/" + std::to_string(host.pid()) + "/fd/" + std::to_string(socket.there);
        EXPECT_EQ(access(inherited.c_str(), F_OK), 0) << c.what << ": the socket was closed";
        host.type(" ");
        ASSERT_TRUE(host.wait_for(kSecondStatus)) << c.what;
        EXPECT_EQ(access(inherited.c_str(), F_OK), 0) << c.what << ": the socket was closed";
        host.type("\r");
        EXPECT_EQ(host.wait_exit(), 0) << c.what;
        EXPECT_FALSE(socket.readable_here()) << c.what << ": the door wrote on the socket";
        char key = 0;
        // The test still holds the door's end of the pair, so it can take the "x" itself after the
        // host has gone; getting it proves that the host never read it.
        EXPECT_EQ(read(socket.there, &key, 1), 1) << c.what << ": the door read the socket";
        EXPECT_NE(dir.read("KELMO!.INI").find("Guest=1,1,1,0,0\n"), std::string::npos) << c.what;
        const auto events = log_events(dir.read("activity.log"), R"(node 3 "Guest")");
        EXPECT_TRUE(has(events, c.note)) << c.what << ": " << dir.read("activity.log");
    }
}

// A caller the runner greets and lets go without a key.
void write_returning(const TempDir &dir, const std::string &name)
{
    // The name must be the one the host settles on after alias, --real-name and character set are
    // applied, or it would not be met as a returning caller.
    dir.write("KELMO!.INI", name + "=1,0,0,0,0\n");
}

std::string chain_txt(const std::string &alias)
{
    return "17\r\n" + alias + "\r\nGus Test\r\n\r\n33\r\nM\r\n0\r\n12/20/26\r\n80\r\n25\r\n"
           "20\r\n0\r\n0\r\n1\r\n1\r\n1800.00\r\n\r\n\r\n\r\n38400\r\n1\r\nSome BBS\r\n";
}

TEST(DropFiles, EachFormatNamesTheCallerAndTheNodeAsItsLinesSay)
{
    struct Case { const char *file; std::string text; std::vector<std::string> options; std::string who; };
    // Lines 1 to 31 (the short form), then 32 to 35; line 36 is the alias.
    std::string door_sys = "COM1:\r\n38400\r\n8\r\n2\r\n38400\r\nY\r\nN\r\nY\r\nY\r\nGus Test\r\n";
    for (int i = 11; i <= 31; ++i) door_sys += (i == 19 ? "30" : i == 20 ? "GR" : "0") + std::string("\r\n");
    const std::string door_sys_short = door_sys;
    door_sys += "01/01/70\r\nC:\\BBS\r\nC:\\BBS\\GEN\r\nThe Sysop\r\n";
    const std::string dorinfo = "SOME BBS\r\nTHE\r\nSYSOP\r\nCOM1\r\n38400 BAUD,N,8,1\r\n0\r\nGUS\r\n"
                                "TEST\r\nLEEDS\r\n1\r\n20\r\n30\r\n-1\r\n";
    const std::string chain = chain_txt("Guest");
    const Case cases[] = {
        {"DOOR.SYS", door_sys + "Guest\r\n", {}, R"(node 2 "Guest")"},
        {"door.sys", door_sys + "\r\n", {}, R"(node 2 "Gus Test")"},
        {"DOOR.SYS", door_sys_short, {}, R"(node 2 "Gus Test")"},
        {"DOOR.SYS", door_sys + "Guest\r\n", {"--real-name"}, R"(node 2 "Gus Test")"},
        {"DORINFO7.DEF", dorinfo, {}, R"(node 7 "GUS TEST")"},
        {"dorinfoc.def", dorinfo, {}, R"(node 12 "GUS TEST")"},
        {"CHAIN.TXT", chain, {"--node", "5"}, R"(node 5 "Guest")"},
        {"chain.txt", chain, {"--real-name"}, R"(node 1 "Gus Test")"},
        // A BBS of the PC set names "Zoë" in its bytes.
        {"CHAIN.TXT", chain_txt("Zo\x89"), {}, "node 1 \"Zo\xC3\xAB\""},
    };
    for (const Case &c : cases) {
        TempDir dir;
        copy_sample_board(dir);
        dir.write(c.file, c.text);
        // Cuts the name out from between the quotes. For node 2 "Guest" the first quote is at 7
        // and the length is 14, so 14 - 7 - 2 = 5 characters are taken from position 8.
        write_returning(dir, c.who.substr(c.who.find('"') + 1, c.who.size() - c.who.find('"') - 2));
        std::vector<std::string> door = {"--drop-file", dir.file(c.file)};
        door.insert(door.end(), c.options.begin(), c.options.end());
        // No keys are sent, so the run can end only because the runner lets a returning caller go
        // by itself.
        ProcessResult r = run_process(host_args(dir, door, {"KELMORUN"}));
        EXPECT_EQ(r.exit_status, 0) << c.file << ": " << r.err;
        EXPECT_NE(r.out.find("Welcome back"), std::string::npos) << c.file;
        const auto events = log_events(dir.read("activity.log"), c.who);
        EXPECT_TRUE(has(events, "door caller on standard input and output"))
            << c.file << ": " << dir.read("activity.log");
    }
}

TEST(DropFiles, SocketGivesTheCallersSocketToAFormatWithoutAHandle)
{
    TempDir dir;
    copy_sample_board(dir);
    InheritedSocket socket;
    // This text has bare line feeds and stops after 12 lines, where the one above has CR LF and
    // 13; both must be read. The two name lines are joined with a space to make "NEW COMER".
    dir.write("DORINFO1.DEF", "SOME BBS\nTHE\nSYSOP\nCOM1\n38400 BAUD,N,8,1\n0\nNEW\nCOMER\nX\n1\n20\n30\n");
    // The map hands the socket to the host under the same number it has here, which is what makes
    // the number after --socket right in the other process.
    HostProcess host(host_args(dir, {"--drop-file", dir.file("DORINFO1.DEF"), "--socket",
                                     std::to_string(socket.there)}),
                     {{socket.there, socket.there}});
    TelnetClient caller = TelnetClient::adopt(dup(socket.here));
    ASSERT_TRUE(caller.wait_for(kFirstStatus));
    caller.send(" ");
    ASSERT_TRUE(caller.wait_for(kSecondStatus));
    caller.send("\r");
    EXPECT_EQ(host.wait_exit(), 0) << host.err();
    EXPECT_NE(dir.read("KELMO!.INI").find("NEW COMER=1,0,0,0,0\n"), std::string::npos)
        << dir.read("KELMO!.INI");
    EXPECT_TRUE(has(log_events(dir.read("activity.log"), R"(node 1 "NEW COMER")"),
                    "door caller on socket " + std::to_string(socket.there) + " (--socket)"));
}

TEST(DropFiles, ABadFileOrSocketStopsTheHostWithOneLine)
{
    struct Case { const char *file; std::string text; std::vector<std::string> options; std::string says; };
    // An empty alias in CHAIN.TXT is refused, though the real name follows on the next line;
    // DOOR.SYS falls back instead. In the last case the drop file's handle of -1 would do by
    // itself, but a wrong --socket still stops the host.
    const Case cases[] = {
        {"DOOR.SYS", "COM1:\r\n38400\r\n", {}, "DOOR.SYS line 3: missing (the file has 2 lines)"},
        {"CHAIN.TXT", chain_txt(""), {},
         "CHAIN.TXT line 2: the caller's name \"\" refused: it is empty"},
        {"USERINFO.DAT", "", {}, "USERINFO.DAT: not a drop file name known here"},
        {"DOOR32.SYS", door32("-1"), {"--socket", "0"}, "--socket 0 is not an open socket"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        copy_sample_board(dir);
        dir.write(c.file, c.text);
        std::vector<std::string> door = {"--drop-file", dir.file(c.file)};
        door.insert(door.end(), c.options.begin(), c.options.end());
        ProcessResult r = run_process(host_args(dir, door));
        EXPECT_EQ(r.exit_status, 2) << c.file;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << ": " << r.err;
        // Counting line ends holds the host to one complete line of complaint.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// What a UTF-8 terminal emulated by libvterm answers to what it was sent.
std::string libvterm_answer(const std::string &sent)
{
    VTerm *vt = vterm_new(25, 80);
    // In UTF-8 mode the three bytes of the probe make one character, which is what moves the
    // cursor to column 2.
    vterm_set_utf8(vt, 1);
    // This attaches the layers of libvterm that track the cursor and answer queries; the bare
    // parser would leave nothing to read below. They belong to vt and go with it.
    vterm_obtain_screen(vt);
    vterm_input_write(vt, sent.data(), sent.size());
    char answer[256];
    const size_t n = vterm_output_read(vt, answer, sizeof answer);
    vterm_free(vt);
    return std::string(answer, n);
}

TEST(CharsetProbe, ADoorAsksTheCallersTerminalBeforeTheFirstScreen)
{
    struct Case { const char *what; bool libvterm; const char *note; bool utf8; };
    // The probe sends a carriage return, the three bytes of one UTF-8 line-drawing character, and
    // a request for the cursor's position. A UTF-8 terminal shows one glyph and reports column 2;
    // a PC terminal shows three and reports column 4.
    const Case cases[] = {
        {"libvterm, UTF-8", true, "charset utf8 (probe: column 2)", true},
        {"a PC terminal, its answer split", false,
         "charset cp437 (probe: column 4)", false},
    };
    for (const Case &c : cases) {
        TempDir dir;
        copy_sample_board(dir);
        InheritedSocket socket;
        dir.write("DOOR32.SYS", door32(std::to_string(socket.there)));
        HostProcess host(host_args(dir, {"--door32", dir.file("DOOR32.SYS")}, {"KELMO"}, "auto"),
                         {{socket.there, socket.there}});
        TelnetClient caller = TelnetClient::adopt(dup(socket.here));
        ASSERT_TRUE(caller.wait_for_raw("\x1b[6n")) << c.what;
        // The host now waits for its answer, so this copy holds the probe and nothing more; its
        // length marks where the next output has to begin.
        const std::string asked = caller.raw();
        if (c.libvterm) {
            const std::string answer = libvterm_answer(asked);
            EXPECT_EQ(answer, "\x1b[1;2R") << c.what;
            caller.send(answer);
        } else {
            // As a PC terminal shows the three bytes: three glyphs.
            EXPECT_EQ(asked, "\r\xE2\x94\x80\x1b[6n") << c.what;
            // Sent in two pieces, so the host has to put the answer together from more than one
            // read.
            caller.send("\x1b[1;");
            caller.send("4R");
        }
        ASSERT_TRUE(caller.wait_for(kFirstStatus)) << c.what;
        // The line asked on is cleared before the first screen.
        EXPECT_EQ(caller.raw().find("\r\x1b[K"), asked.size()) << c.what;
        // These bytes are a double-line box corner in UTF-8. They must appear when the probe chose
        // utf8 and be absent under cp437, which has a single byte for that corner.
        EXPECT_EQ(caller.raw().find("\xe2\x95\x94") != std::string::npos, c.utf8) << c.what;
        caller.send(" \r");
        EXPECT_EQ(host.wait_exit(), 0) << c.what << host.err();
        EXPECT_NE(dir.read("KELMO!.INI").find("Guest=1,1,1,0,0\n"), std::string::npos) << c.what;
        EXPECT_TRUE(has(log_events(dir.read("activity.log"), R"(node 3 "Guest")"),
                        std::string("door caller on handle ") + std::to_string(socket.there) +
                            " from local, " + c.note))
            << c.what << ": " << dir.read("activity.log");
    }
}

TEST(RunDirectory, EachBoardHasItsOwnAndSpyFindsItsNodeBySettings)
{
    // Both hosts and the spies share one runtime directory, and both boards use node 3, so the
    // settings directory is all that tells them apart.
    TempDir runtime, board_a, board_b;
    struct Node {
        const TempDir &dir;
        InheritedSocket socket;
        std::optional<HostProcess> host;
        std::optional<TelnetClient> caller;
    };
    // The braces build each socket in place, without a copy. Host and caller start out empty
    // because the host's arguments need the socket's number first.
    Node nodes[] = {{board_a, {}, {}, {}}, {board_b, {}, {}, {}}};
    const char *names[] = {"Annie", "Bobby"};
    for (int i = 0; i < 2; ++i) {
        Node &n = nodes[i];
        copy_sample_board(n.dir);
        std::string drop = door32(std::to_string(n.socket.there));
        // The 5 is the length of "Guest", the text taken out. Different names let the spy's screen
        // show which board it found.
        drop.replace(drop.find("Guest"), 5, names[i]);
        n.dir.write("DOOR32.SYS", drop);
        // host_args is not used here because it sets --run-dir, and this test needs the host to
        // choose the directory from XDG_RUNTIME_DIR.
        std::vector<std::string> argv = {kHost, "--door32", n.dir.file("DOOR32.SYS"),
                                         "--settings", n.dir.path(), "--flags", "2",
                                         "--charset", "cp437", "KELMO"};
        n.host.emplace(argv, std::map<int, int>{{n.socket.there, n.socket.there}},
                       std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime.path()});
        n.caller.emplace(TelnetClient::adopt(dup(n.socket.here)));
        ASSERT_TRUE(n.caller->wait_for(kFirstStatus)) << n.host->err();
    }
    // Spying starts after both hosts serve their callers; with one board running there would be no
    // wrong node to find.
    for (int i = 0; i < 2; ++i) {
        PtyProcess spy({"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.path(), kHost, "--spy", "3",
                        "--settings", nodes[i].dir.path()});
        EXPECT_TRUE(spy.wait_for(kFirstStatus)) << i << spy.output();
        spy.type("\x14");  // the status line, naming the caller
        EXPECT_TRUE(spy.wait_for(names[i])) << i;
        // This key ends the spy and not the door: the callers are still served below.
        spy.type("\x1d");
        EXPECT_EQ(spy.wait_exit(), 0) << i;
        EXPECT_EQ(spy.output().find(names[1 - i]), std::string::npos) << i;
    }
    ProcessResult lost = run_process({"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.path(),
                                      kHost, "--spy", "3"});
    EXPECT_EQ(lost.exit_status, 2);
    EXPECT_NE(lost.err.find("--spy needs the board's --settings DIR"), std::string::npos)
        << lost.err;
    for (Node &n : nodes) {
        n.caller->send(" \r");
        EXPECT_EQ(n.host->wait_exit(), 0);
        EXPECT_EQ(n.host->err(), "");  // no socket in use by the other board's node 3
    }
}

// The BBS's own terminal: the door runs under a shell there that prints
// the terminal's modes before and after it, and its process id.
struct BbsConsole {
    PtyProcess shell;
    explicit BbsConsole(const std::vector<std::string> &door)
        : shell(with_shell(door))
    {
    }
    static std::vector<std::string> with_shell(const std::vector<std::string> &door)
    {
        // The words after "sh" become "$@", the door's command. A shell without job control gives
        // a background command /dev/null as its input, so the terminal is kept on descriptor 3 and
        // put back on 0 for the door. Running it in the background is what makes its process id
        // known through $!. The script ends with stty, so the door's own status is found in the
        // "ended" line and not in the shell's exit status.
        std::vector<std::string> argv = {
            "/bin/sh", "-c",
            "stty -g; echo ready; exec 3<&0; \"$@\" 0<&3 3<&- & echo \"door $!.\"; wait $!; "
            "echo \"ended $?.\"; stty -g",
            "sh"};
        argv.insert(argv.end(), door.begin(), door.end());
        return argv;
    }
    pid_t door_pid()
    {
        // The first full stop at a line's end closes the "door N." line, with CR LF because the
        // terminal adds the CR. stoi stops at the full stop: "door 123." gives 123. If the line
        // never comes, the result is -1.
        if (!shell.wait_for(".\r\n")) return -1;
        const std::string &out = shell.output();
        return std::stoi(out.substr(out.find("door ") + 5));
    }
    // What the door wrote between starting and ending.
    std::string painted() const
    {
        const std::string &out = shell.output();
        // Skips the three characters that end the "door N." line. Both marks must already be in
        // the output, so call this after waiting for "ended".
        const size_t from = out.find(".\r\n", out.find("door ")) + 3;
        return out.substr(from, out.find("ended ") - from);
    }
    bool modes_kept() const
    {
        // The modes are the first line printed and the line after "ended N.". Wait for the shell
        // to exit first, or the second stty may not have printed yet. An empty first line counts
        // as failure, since it would equal anything.
        const std::string &out = shell.output();
        const std::string before = out.substr(0, out.find("\r\n"));
        const size_t after = out.find("\r\n", out.find("ended ")) + 2;
        return !before.empty() && out.substr(after, before.size()) == before;
    }
};

TEST(BbsConsole, ASocketDoorNeverTouchesTheTerminalItWasStartedFrom)
{
    TempDir dir;
    copy_sample_board(dir);
    InheritedSocket socket;
    dir.write("DOOR32.SYS", door32(std::to_string(socket.there)));
    BbsConsole console(host_args(dir, {"--door32", dir.file("DOOR32.SYS")}));
    TelnetClient caller = TelnetClient::adopt(dup(socket.here));
    ASSERT_GT(console.door_pid(), 0) << console.shell.output();
    ASSERT_TRUE(caller.wait_for(kFirstStatus));
    // ICANON still set while the caller is being served means the terminal is in its usual line
    // mode.
    EXPECT_NE(console.shell.mode().c_lflag & ICANON, 0u) << "the console was made raw";
    caller.send(" ");
    ASSERT_TRUE(caller.wait_for(kSecondStatus));
    caller.send("\r");
    ASSERT_TRUE(console.shell.wait_for("ended 0."));
    EXPECT_EQ(console.shell.wait_exit(), 0);
    EXPECT_EQ(console.painted(), "");
    EXPECT_TRUE(console.modes_kept()) << console.shell.output();
}

TEST(BbsConsole, AStdioDoorNeverTouchesTheTerminalOnItsStandardError)
{
    TempDir dir;
    copy_sample_board(dir);
    InheritedSocket caller_end;
    dir.write("DOOR32.SYS", door32("-1"));
    // An inner shell puts the caller's socket on descriptors 0 and 1 and leaves 2 on the terminal.
    // Its exec keeps the process id, so the "door" and "ended" lines speak of the host itself.
    std::vector<std::string> door = {"/bin/sh", "-c", "exec \"$@\" 0<&" +
                                     std::to_string(caller_end.there) + " 1>&" +
                                     std::to_string(caller_end.there), "sh"};
    const auto host = host_args(dir, {"--door32", dir.file("DOOR32.SYS")});
    door.insert(door.end(), host.begin(), host.end());
    BbsConsole console(door);
    TelnetClient caller = TelnetClient::adopt(dup(caller_end.here));
    ASSERT_GT(console.door_pid(), 0) << console.shell.output();
    ASSERT_TRUE(caller.wait_for(kFirstStatus));
    caller.send(" \r");
    ASSERT_TRUE(console.shell.wait_for("ended 0."));
    EXPECT_EQ(console.shell.wait_exit(), 0);
    EXPECT_EQ(console.painted(), "");
    EXPECT_TRUE(console.modes_kept()) << console.shell.output();
}

TEST(BbsConsole, ALocalConsoleIsGivenBackOnEveryWayOut)
{
    // A signal number of 0 sends none; hang_up then chooses between dropping the caller and
    // letting it finish by its keys.
    struct Case { const char *what; int signal_number; bool hang_up; };
    const Case cases[] = {
        {"the caller done", 0, false},
        {"the caller gone", 0, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGINT", SIGINT, false},
    };
    for (const Case &c : cases) {
        TempDir dir;
        copy_sample_board(dir);
        InheritedSocket socket;
        dir.write("DOOR32.SYS", door32(std::to_string(socket.there)));
        BbsConsole console(host_args(dir, {"--door32", dir.file("DOOR32.SYS"), "--local-console"}));
        // Kept in an optional so that one case can drop the client before the test ends.
        std::optional<TelnetClient> caller(TelnetClient::adopt(dup(socket.here)));
        const pid_t door = console.door_pid();
        ASSERT_GT(door, 0) << console.shell.output();
        ASSERT_TRUE(caller->wait_for(kFirstStatus)) << c.what;
        ASSERT_TRUE(console.shell.wait_for(kFirstStatus)) << c.what << ": no local console";
        // The console must really be raw at this point, or finding its modes unchanged at the end
        // would prove nothing.
        EXPECT_EQ(console.shell.mode().c_lflag & ICANON, 0u) << c.what;
        if (c.signal_number != 0) {
            kill(door, c.signal_number);
        } else if (c.hang_up) {
            caller.reset();
            // Dropping the client closes just its dup, and "here" would still hold the connection
            // open. shutdown ends it for all descriptors, so the door sees the caller go.
            shutdown(socket.here, SHUT_RDWR);
        } else {
            caller->send(" \r");
        }
        // The number is left out because this test checks the terminal on the way out and not the
        // door's status.
        ASSERT_TRUE(console.shell.wait_for("ended ")) << c.what;
        EXPECT_EQ(console.shell.wait_exit(), 0) << c.what;
        EXPECT_TRUE(console.modes_kept()) << c.what << ": " << console.shell.output();
    }
}

}  // namespace
}  // namespace kelmo::test
