// BBSDEV.DRP both ways, end to end: the board writes it for its doors and
// names it in BBSDEV_DRP, and bbs-host as a door reads it, the caller's
// character set and window taken from it with no probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/door_board.h"
#include "tests/support/process.h"

namespace kelmo::test {
namespace {

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kProbe = KELMO_BIN_DIR "/door_probe";

std::vector<std::string> reported(const TempDir &dir, const std::string &kind)
{
    std::vector<std::string> out;
    std::istringstream lines(dir.read("report"));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(kind + " ", 0) == 0) out.push_back(line.substr(kind.size() + 1));
        else if (line == kind) out.push_back("");
    return out;
}

// "2026-08-29T20:00:00Z" as seconds since 1970.
std::time_t utc(const std::string &text)
{
    std::tm tm{};
    if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm) == nullptr) return 0;
    return timegm(&tm);
}

TEST(BbsdevDoors, TheBoardWritesNineteenLinesAndNamesTheFileInTheEnvironment)
{
    for (const std::string io : {"pty", "socket"}) {
        SCOPED_TRACE(io);
        TempDir scratch;
        const std::string charset = io == "pty" ? "cp437" : "utf8";
        DoorBoard board("probe", "probe.command=" + kProbe + " " + scratch.file("report") +
                                     " %d\nprobe.drop=bbsdev.drp\nprobe.minutes=5\nprobe.io=" + io +
                                     "\nprobe.charset=" + charset + "\n");
        TelnetClient c = door_caller(board.port, "XTERM", 100, 30);
        ASSERT_TRUE(c.wait_for("probe ready")) << c.text() << board.log();
        const std::time_t started = std::time(nullptr);
        c.send("hello\r\n");
        ASSERT_TRUE(c.wait_for(kBoardGoodbye)) << c.text();
        const std::vector<std::string> args = reported(scratch, "arg");
        ASSERT_EQ(args.size(), 3u);
        const std::vector<std::string> env = reported(scratch, "env");
        EXPECT_NE(std::find(env.begin(), env.end(), "BBSDEV_DRP=" + args[2] + "/BBSDEV.DRP"), env.end());
        std::vector<std::string> lines = reported(scratch, "bbsdev");
        ASSERT_EQ(lines.size(), 19u) << scratch.read("report");
        const std::time_t logoff = utc(lines[10]);
        EXPECT_GE(logoff, started + 5 * 60 - 3) << lines[10];
        EXPECT_LE(logoff, started + 5 * 60 + 1) << lines[10];
        lines[10] = "(5 minutes on)";
        const std::vector<std::string> want = {
            "1.0", io == "pty" ? "stdio" : "socket", io == "pty" ? "" : "3", "Guest", "Guest", "100", "30",
            "Y", "N", "", "(5 minutes on)", io == "pty" ? "IBM437" : "UTF-8", "en-US", "kelmo bbs-host",
            "kelmo", "Sysop", "0", "1", "N"};
        EXPECT_EQ(lines, want);
        EXPECT_EQ(reported(scratch, "bbsdev-crlf"), std::vector<std::string>{"1"});
        EXPECT_EQ(reported(scratch, "bbsdev-mode"), std::vector<std::string>{"600"});
        EXPECT_TRUE(board.wait_for_log("door \"probe\" started")) << board.log();
        EXPECT_NE(board.log().find("BBSDEV.DRP, 5 minutes allowed"), std::string::npos) << board.log();
    }
}

// The inner host finds the file by BBSDEV_DRP or by --drop-file, and takes
// the caller's character set from it (the door's own), asking nothing.
TEST(BbsdevDoors, KelmoAsADoorReadsTheFileItsBoardWrote)
{
    struct Case { std::string io, way, charset, served; };
    const Case cases[] = {
        {"pty", "--bbsdev", "utf8", "on standard input and output (handle -1), charset utf8 (as told)"},
        {"socket", "--drop-file %f", "cp437", "on handle 3 from "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.io);
        TempDir inner;
        copy_sample_board(inner);
        DoorBoard board("inner", "inner.command=" + kHost + " " + k.way + " --settings " + inner.path() +
                                     " --flags 2 --log " + inner.file("activity.log") + " KELMO\ninner.io=" + k.io +
                                     "\ninner.drop=bbsdev.drp\ninner.charset=" + k.charset + "\n");
        TelnetClient c = door_caller(board.port, "ANSI");
        ASSERT_TRUE(c.wait_for("Arrows or 8/2 move the bar")) << c.text() << board.log();
        c.send(" ");
        c.send("\r");
        ASSERT_TRUE(c.wait_for(kBoardGoodbye)) << c.text();
        EXPECT_NE(inner.read("KELMO!.INI").find("\nGuest=1,1,1,0,0"), std::string::npos) << inner.read("KELMO!.INI");
        const std::string inner_log = inner.read("activity.log");
        EXPECT_NE(inner_log.find("door caller " + k.served), std::string::npos) << inner_log;
        EXPECT_EQ(inner_log.find("asked"), std::string::npos) << inner_log;
        EXPECT_TRUE(board.wait_for_log("door \"inner\" ended (by itself): exit status 0")) << board.log();
    }
}

// A door's time under a second still leaves the door a log-off time to
// come, not one just gone.
TEST(BbsdevDoors, AShortDoorTimeIsAForcedLogOffStillToCome)
{
    TempDir inner;
    copy_sample_board(inner);
    DoorBoard board("inner", "inner.command=" + kHost + " --bbsdev --settings " + inner.path() + " --flags 2 --log " +
                                 inner.file("activity.log") + " KELMO\ninner.drop=bbsdev.drp\ninner.minutes=0.01\n");
    TelnetClient c = door_caller(board.port, "ANSI");
    ASSERT_TRUE(c.wait_for(kBoardGoodbye)) << c.text() << board.log();
    EXPECT_TRUE(inner.wait_for("activity.log", "session ended")) << board.log();
    EXPECT_NE(inner.read("activity.log").find("door caller on standard input and output"), std::string::npos)
        << inner.read("activity.log") << board.log();
}

TEST(BbsdevDoors, AFileTheDoorMustRefuseStopsItWithOneLine)
{
    const std::string good = "1.0\r\nstdio\r\n\r\nGus\r\n7\r\n80\r\n25\r\nY\r\nN\r\n\r\n\r\nUTF-8\r\nen-US\r\n"
                             "Other BBS 1.0\r\nThe Board\r\nSysop\r\n10\r\n2\r\nN\r\n";
    std::string past = good;
    past.replace(past.find("N\r\n\r\n\r\n"), 7, "N\r\n\r\n2020-01-01T00:00:00Z\r\n");
    std::string koi = good;
    koi.replace(koi.find("UTF-8"), 5, "KOI8-R");
    struct Case { std::string text; std::vector<std::string> how; std::string says; };
    const Case cases[] = {
        {past, {"--bbsdev"}, "BBSDEV.DRP line 11: the forced log-off time is already past"},
        {koi, {"--bbsdev"}, R"(BBSDEV.DRP line 12: the character set "KOI8-R" is not served here; IBM437 or UTF-8 is)"},
        {"\xEF\xBB\xBF" + good, {"--drop-file", "BBSDEV.DRP"}, "line 1: the file starts with a byte-order mark"},
        {good, {"--bbsdev", "--door32", "X"}, "give one of --door32, --drop-file and --bbsdev"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        copy_sample_board(dir);
        dir.write("BBSDEV.DRP", c.text);
        std::vector<std::string> argv = {"/usr/bin/env", "BBSDEV_DRP=" + dir.file("BBSDEV.DRP"), kHost,
                                         "--settings", dir.path(), "--flags", "2"};
        for (const std::string &word : c.how) argv.push_back(word == "BBSDEV.DRP" ? dir.file(word) : word);
        argv.push_back("KELMO");
        ProcessResult r = run_process(argv);
        EXPECT_EQ(r.exit_status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    TempDir dir;
    ProcessResult r = run_process({"/usr/bin/env", "-u", "BBSDEV_DRP", kHost, "--bbsdev", "--settings", dir.path(), "KELMO"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("--bbsdev: the environment has no BBSDEV_DRP naming the drop file"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kelmo::test
