// bbs-host --check-door: a door of DOORS.INI run for a scripted caller who
// hangs up after its first screen, and what the sysop is told of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kelmo::test {
namespace {

// Runs bbs-host with --check-door on a temporary copy of the sample board and compares its exit
// status and report with expected text. A test gives check_door some lines to add to DOORS.INI,
// gets back the status and standard output, and passes both to expect_has. Status 0 goes with a
// report of no findings, 1 with a finding, and 2 with arguments that are refused. The refusals
// call bbs-host directly, because check_door expects standard error to be empty.
const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kProbe = KELMO_BIN_DIR "/door_probe";

struct Checked {
    int status;
    std::string out;
};

// The sample board with more doors, and the doctor run on one of them.
Checked check_door(const std::string &name, const std::string &doors, std::vector<std::string> extra = {})
{
    TempDir dir;
    copy_sample_board(dir);
    // The lines are added after the sample's own doors, so "oneliners" can still be checked; an
    // empty string leaves the sample's list as it was.
    dir.write("DOORS.INI", dir.read("DOORS.INI") + doors);
    std::vector<std::string> argv = {kHost, "--check-door", name, "--settings", dir.path()};
    // A test can't know the temporary directory's path, so a leading "@" stands for it:
    // "@first.png" becomes the full path of first.png in there.
    for (std::string &word : extra) argv.push_back(word.starts_with("@") ? dir.file(word.substr(1)) : word);
    ProcessResult r = run_process(argv);
    EXPECT_EQ(r.err, "");
    // Passing extra words at all makes this look for first.png, so they must include "--out",
    // "@first.png". The picture is read here because the directory is local to this function.
    if (!extra.empty()) {
        const std::string picture = dir.read("first.png");
        EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n") << r.out;
    }
    return {r.exit_status, r.out};
}

// Each line is in the output; "N.N s" in one stands for any time taken,
// which a loaded machine stretches.
void expect_has(const Checked &c, const std::vector<std::string> &lines)
{
    // Each entry is looked for in the whole output on its own, so neither order nor repeats are
    // checked, and an entry may be just part of a line.
    for (const std::string &line : lines) {
        const size_t at = line.find("N.N s");
        if (at == std::string::npos) {
            EXPECT_NE(c.out.find(line), std::string::npos) << line << "\n" << c.out;
            continue;
        }
        // The text around the time holds dots and brackets that a regex would read as operators,
        // so each gets a backslash; in the replacement, $& is the matched character. "after N.N s,
        // saying" thus matches "after 0.3 s, saying".
        const std::regex special(R"([.^$|()\[\]{}*+?\\])");
        const auto quoted = [&](const std::string &text) { return std::regex_replace(text, special, R"(\$&)"); };
        const std::regex took(quoted(line.substr(0, at)) + R"(\d+\.\d s)" + quoted(line.substr(at + 5)));
        EXPECT_TRUE(std::regex_search(c.out, took)) << line << "\n" << c.out;
    }
}

TEST(DoorDoctor, TheSampleDoorLooksRight)
{
    const Checked c = check_door("oneliners", "", {"--user", "Ann", "--out", "@first.png"});
    EXPECT_EQ(c.status, 0) << c.out;
    expect_has(c, {"drop file DOOR32.SYS (as the door got it):\n",
                   "   6  Ann                       real name\n",
                   "   9  10                        minutes left\n",
                   "connection: DOOR32.SYS says comm type 0",
                   "to the caller (its terminal: standard output and error)\n",
                   "  | Hello Ann, you have 10 minutes left.\n",
                   "character set: the PC set; DOORS.INI says oneliners.charset=cp437\n",
                   "after SIGHUP (within the 5 s grace)\n",
                   "door \"oneliners\" ended (caller gone): signal 1 (SIGHUP)",
                   "no findings: the door looks right\n"});
}

TEST(DoorDoctor, NethackShowsItsQuestionAndEndsOnHangUp)
{
    const std::string nethack = "/usr/games/nethack";
    if (access(nethack.c_str(), X_OK) != 0) GTEST_SKIP() << "nethack-console is not installed";
    const Checked c = check_door("nethack", "nethack.command=" + nethack + " -u %u\nnethack.drop=none\n");
    EXPECT_EQ(c.status, 0) << c.out;
    // A "note:" may stand beside "no findings": it does not turn the status into 1.
    expect_has(c, {"  | NetHack, Copyright", "  | Shall I pick character's race", "plain ASCII",
                   "(within the 5 s grace)", "note: nethack.command: its program \"/usr/games/nethack\" starts",
                   "no findings"});
    // nethack.drop=none must leave the whole drop file section out of the report.
    EXPECT_EQ(c.out.find("drop file DOOR"), std::string::npos) << c.out;
}

TEST(DoorDoctor, FindingsNameWhatIsWrong)
{
    struct Case { std::string doors; std::vector<std::string> said; };
    // The doubled backslashes leave the octal escapes for the shell's printf: \303\251 is an
    // accented e in UTF-8, while \351 alone before a carriage return is not valid UTF-8. "read x"
    // keeps those doors waiting until the hang-up, so that the finding is about their bytes and
    // not about a door that ended by itself. The last case adds nothing, so the name "door" has no
    // command to run.
    const Case cases[] = {
        {"door.command=/bin/sh -c 'echo Unable to use provided serial port handle. >&2'\n",
         {"  | Unable to use provided serial port handle.",
          "  - it ended by itself after N.N s, saying \"Unable to use provided serial port handle.\" on its standard "
          "error, not taking DOOR32.SYS's comm type 0 with handle 0"}},
        {"door.command=/bin/sh -c 'printf \"caf\\303\\251\\r\\n\"; read x'\n",
         {"character set: UTF-8; DOORS.INI says door.charset=cp437",
          "  - its output looks like UTF-8, but door.charset is cp437: give door.charset=utf8"}},
        {"door.command=/bin/sh -c 'printf \"caf\\351\\r\\n\"; read x'\ndoor.charset=utf8\n",
         {"  - its output looks like the PC set, not UTF-8, but door.charset is utf8"}},
        {"door.command=/bin/sh -c 'read x'\ndoor.io=socket\ndoor.drop=bbsdev.drp\n",
         {"drop file BBSDEV.DRP", "   2  socket                    connection:", "   3  3 ",
          "to the caller (descriptor 3, a socket)", "  - the door showed the caller nothing"}},
        {"door.command=/nonexistent/door\n", {"  - door \"door\" not available: \"/nonexistent/door\" is not there"}},
        {"", {"  - no door to check: no door.command in "}},
    };
    for (const Case &k : cases) {
        // The checks inside check_door and expect_has don't know which case they serve; the trace
        // adds its door lines to their failures.
        SCOPED_TRACE(k.doors);
        const Checked c = check_door("door", k.doors);
        EXPECT_EQ(c.status, 1) << c.out;
        expect_has(c, k.said);
    }
}

// A door on the OpenDoors kit (tests/opendoors): as the board runs it,
// and where its directory holds a DOOR32.SYS from another board.
TEST(DoorDoctor, AKitDoorIsToldFromOneThatReadsAnotherBoardsPairing)
{
    const std::string kit = KELMO_BIN_DIR "/kit_door";
    const Checked right = check_door("kit", "kit.command=" + kit + "\n");
    EXPECT_EQ(right.status, 0) << right.out;
    expect_has(right, {"  | kit door for Sysop on node 1, 1440 minutes, stdio", "no findings"});

    TempDir own;  // the door's own directory, with a file another board left
    own.write("door32.sys", "0\r\n-1\r\n38400\r\nOld BBS\r\n1\r\nSysop\r\nSysop\r\n10\r\n60\r\n1\r\n1\r\n");
    // kit.dir makes the door run where the old file lies, and the command names no drop file, so
    // the kit picks up that one. Its first two lines, 0 and -1, are the comm type and handle the
    // finding quotes.
    const Checked stale = check_door("kit", "kit.command=" + kit + "\nkit.dir=" + own.path() + "\n");
    EXPECT_EQ(stale.status, 1) << stale.out;
    expect_has(stale, {"standard error: \"Unable to use provided serial port handle.\"",
                       "  - its command names no drop file (%f or %d), and the directory it runs in has one of its "
                       "own, \"" + own.file("door32.sys") + "\", saying comm type 0 with handle -1",
                       "  - it ended by itself after N.N s, saying \"Unable to use provided serial port handle.\""});
}

TEST(DoorDoctor, ADoorThatOutlivesTheHangUpIsFound)
{
    TempDir scratch;
    // --ignore-hup keeps the probe alive through the whole grace time, so this test takes at least
    // those 5 seconds.
    const Checked c = check_door("probe", "probe.command=" + kProbe + " " + scratch.file("report") + " %d --ignore-hup\n");
    EXPECT_EQ(c.status, 1) << c.out;
    expect_has(c, {"  | probe ready", "hang-up: still running 5 s after SIGHUP; killed",
                   "  - it outlived the caller's hang-up: still there 5 s after SIGHUP, then killed"});
}

TEST(DoorDoctor, WantsADoorNameAndTheBoard)
{
    ProcessResult r = run_process({kHost, "--check-door", "x"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("--check-door needs the board's --settings DIR"), std::string::npos) << r.err;
    TempDir dir;
    copy_sample_board(dir);
    // Read before the run and compared after it, to show that a refused --out leaves the board's
    // screen unwritten.
    const std::string screen = dir.read("KELMO.ANS");
    r = run_process({kHost, "--check-door", "oneliners", "--settings", dir.path(), "--out", dir.file("KELMO.ANS")});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("--out file " + dir.file("KELMO.ANS") + " is one of the board's files"), std::string::npos)
        << r.err;
    EXPECT_EQ(dir.read("KELMO.ANS"), screen);
}

}  // namespace
}  // namespace kelmo::test
