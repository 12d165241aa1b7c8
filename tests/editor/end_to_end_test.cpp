// The choice screen and the runner in the real host, on a pseudo-terminal,
// driven by the bytes a terminal sends for its keys.
#include <gtest/gtest.h>

#include <signal.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty_process.h"
#include "tests/support/vterm_screen.h"

namespace kelmo::test {
namespace {

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";

struct GuestSession {
    TempDir board;
    GuestSession() { copy_sample_board(board); }
    std::vector<std::string> argv() const
    {
        return {kHost, "--settings", board.path(), "--user", "Guest", "--flags", "2",
                "--charset", "cp437", "--log", board.file("activity.log"), "KELMO", "KELMORUN"};
    }
    std::vector<std::string> events_starting(const std::string &starting) const
    {
        std::vector<std::string> out;
        for (const std::string &e : log_events(board.read("activity.log"), R"(node 1 "Guest")"))
            if (e.rfind(starting, 0) == 0) out.push_back(e);
        return out;
    }
};

TEST(ChoiceScreenEndToEnd, ArrowSpaceEnterStoresTheLineAndTheRunnerPerformsIt)
{
    GuestSession s;
    ASSERT_NE(s.board.read("KELMO!.INI").find("Guest=0,1,1,0,0"), std::string::npos);
    PtyProcess host(s.argv());
    ASSERT_TRUE(host.wait_for(kFirstStatus)) << host.output();
    host.type("\x1b[B");  // Down: item 2
    host.type(" ");       // untag item 2
    host.type("\x1b[B");  // item 3, tagged already
    host.type("\x1b[B");  // item 4
    host.type("2");       // item 5
    host.type(" ");       // tag item 5
    host.type("\r");
    EXPECT_EQ(host.wait_exit(), 0) << host.output();
    EXPECT_NE(s.board.read("KELMO!.INI").find("Guest=0,0,1,0,1\n"), std::string::npos)
        << s.board.read("KELMO!.INI");
    EXPECT_EQ(s.events_starting("menu function"),
              (std::vector<std::string>{"menu function 1 \"NEWS.ANS\"",
                                        "menu function 2 \"Thanks for calling. Goodbye!\""}));
    EXPECT_NE(host.output().find("Thanks for calling. Goodbye!"), std::string::npos);
}

TEST(ChoiceScreenEndToEnd, EscapeAloneStoresNothingAndTheRunnerPerformsTheOldLine)
{
    GuestSession s;
    const std::string before = s.board.read("KELMO!.INI");
    PtyProcess host(s.argv());
    ASSERT_TRUE(host.wait_for(kFirstStatus)) << host.output();
    host.type(" ");
    host.type("\x1b");
    EXPECT_EQ(host.wait_exit(), 0) << host.output();
    EXPECT_EQ(s.board.read("KELMO!.INI"), before);
    EXPECT_TRUE(s.events_starting("stored").empty());
    EXPECT_EQ(s.events_starting("menu function"),
              (std::vector<std::string>{
                  "menu function 2 \"Tip: digits 8 and 2 move the bar too, for terminals without arrows.\"",
                  "menu function 1 \"NEWS.ANS\""}));
}

TEST(ChoiceScreenEndToEnd, HangingUpEndsTheSessionWithoutStoring)
{
    GuestSession s;
    const std::string before = s.board.read("KELMO!.INI");
    {
        PtyProcess host(s.argv());
        ASSERT_TRUE(host.wait_for(kFirstStatus)) << host.output();
        host.type(" ");
        host.hang_up();
        EXPECT_EQ(host.wait_exit(), 0);
    }
    EXPECT_EQ(s.board.read("KELMO!.INI"), before);
    std::vector<std::string> ends = s.events_starting("caller gone");
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_TRUE(s.events_starting("menu function").empty());
}

bool raw(const termios &mode)
{
    return !(mode.c_lflag & (ECHO | ICANON | ISIG | IEXTEN));
}

// The mode a new pseudo-terminal starts in, before any program changes it.
termios fresh_terminal_mode()
{
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    termios mode{};
    tcgetattr(slave, &mode);
    close(slave);
    close(master);
    return mode;
}

TEST(ChoiceScreenEndToEnd, TheTerminalIsRawForTheSessionAndRestoredOnEveryWayOut)
{
    struct Case { const char *way_out; std::string keys; int signal_number; };
    const Case cases[] = {
        {"Enter", "\r", 0},
        {"Escape", "\x1b", 0},
        {"SIGTERM", "", SIGTERM},
        {"SIGINT", "", SIGINT},
        {"SIGQUIT", "", SIGQUIT},
        {"SIGSEGV", "", SIGSEGV},
        {"SIGABRT", "", SIGABRT},
        {"SIGBUS", "", SIGBUS},
        {"SIGFPE", "", SIGFPE},
        {"SIGALRM", "", SIGALRM},
        {"SIGUSR1", "", SIGUSR1},
        {"SIGUSR2", "", SIGUSR2},
        {"SIGXCPU", "", SIGXCPU},
    };
    for (const Case &c : cases) {
        GuestSession s;
        const termios before = fresh_terminal_mode();
        ASSERT_FALSE(raw(before));
        PtyProcess host(s.argv());
        ASSERT_TRUE(host.wait_for(kFirstStatus)) << c.way_out;
        EXPECT_TRUE(raw(host.mode())) << c.way_out;
        if (c.signal_number != 0) host.send_signal(c.signal_number);
        host.type(c.keys);
        int status = host.wait_exit();
        if (c.signal_number == 0) {
            EXPECT_EQ(status, 0) << c.way_out;
        }
        const termios after = host.mode();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << c.way_out;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << c.way_out;
        EXPECT_EQ(after.c_oflag, before.c_oflag) << c.way_out;
        // What the shell prints next is in plain colours, the cursor shown.
        VtermScreen screen;
        screen.feed(host.output() + "$");
        const VtermScreen::Place prompt{screen.cursor().column - 1, screen.cursor().row};
        EXPECT_EQ(screen.foreground(prompt.column, prompt.row).index, VtermScreen::kDefault) << c.way_out;
        EXPECT_EQ(screen.background(prompt.column, prompt.row).index, VtermScreen::kDefault) << c.way_out;
        EXPECT_FALSE(screen.bold(prompt.column, prompt.row)) << c.way_out;
        EXPECT_NE(host.output().rfind("\x1b[?25h"), std::string::npos) << c.way_out;
    }
}

// Whether the process is stopped by the deadline (its state in /proc).
bool stopped_within(PtyProcess &host, std::chrono::steady_clock::time_point deadline)
{
    do {
        std::ifstream stat("/proc/" + std::to_string(host.pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t name_end = text.rfind(')');
        if (name_end != std::string::npos && text.compare(name_end, 3, ") T") == 0) return true;
        host.wait_for("\x01", std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

TEST(ChoiceScreenEndToEnd, AStoppedSessionLeavesTheTerminalAsItWasAndGoesRawAgain)
{
    GuestSession s;
    PtyProcess host(s.argv());
    ASSERT_TRUE(host.wait_for(kFirstStatus));
    host.send_signal(SIGTSTP);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (raw(host.mode()) && std::chrono::steady_clock::now() < end) host.wait_for("\x01", std::chrono::milliseconds(10));
    EXPECT_FALSE(raw(host.mode()));
    // As a shell does, it continues the job once it has seen it stop: the
    // terminal is given back a moment before the host stops itself.
    EXPECT_TRUE(stopped_within(host, end));
    host.send_signal(SIGCONT);
    const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!raw(host.mode()) && std::chrono::steady_clock::now() < again) host.wait_for("\x01", std::chrono::milliseconds(10));
    EXPECT_TRUE(raw(host.mode()));
    host.type("\x1b");
    EXPECT_EQ(host.wait_exit(), 0);
}

TEST(Demo, BuildsQuietlyAndShowsItsPromptAlone)
{
    const std::string build = std::filesystem::path(KELMO_BIN_DIR).parent_path();
    // As the sysop types it, not as a job of the make running these tests.
    PtyProcess demo({"/bin/sh", "-c",
                     "unset MAKEFLAGS MFLAGS MAKELEVEL; cd '" KELMO_SOURCE_DIR "' && exec make demo BUILD='" +
                         build + "'"});
    ASSERT_TRUE(demo.wait_for("Press Enter to begin.", std::chrono::seconds(60))) << demo.output();
    VtermScreen screen;
    screen.feed(demo.output());
    EXPECT_EQ(screen.row_text(1).rfind("== The sample board is copied to", 0), 0u) << demo.output();
    // The prompt's last row (the board's path, however long, may wrap), and nothing after it.
    int last = 1;
    while (last < screen.rows() && !screen.row_text(last).ends_with("Press Enter to begin.")) ++last;
    EXPECT_LE(last, 6) << demo.output();
    for (int row = last + 1; row <= screen.rows(); ++row) EXPECT_EQ(screen.row_text(row), "") << row;
    demo.type("\r");
    ASSERT_TRUE(demo.wait_for(kFirstStatus)) << demo.output();
    demo.type("\x1b");
    EXPECT_EQ(demo.wait_exit(std::chrono::seconds(30)), 0) << demo.output();
}

}  // namespace
}  // namespace kelmo::test
