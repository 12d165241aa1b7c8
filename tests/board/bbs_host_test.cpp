/*
 * Starts the built programs as child processes, most often bbs-host, and judges them by exit
 * status, their output and the files they leave. A test typically makes a SampleBoard, overwrites
 * a few of its files and runs the host with --settings pointing at that copy; where the host's
 * actions matter, they are read back from activity.log once the run is over. run_process serves
 * runs that need no dialogue, PtyProcess those where a screen must be seen before a key is typed.
 * Exit status 2 stands for a refused start, 1 for a run or check that found something wrong, 0 for
 * success.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty_process.h"

namespace kelmo::test {
namespace {

// KELMO_BIN_DIR has to be a string literal, since the compiler joins it to the text after it.
const std::string kHost = KELMO_BIN_DIR "/bbs-host";

// A copy of the bundled sample board.
struct SampleBoard {
    TempDir dir;
    SampleBoard() { copy_sample_board(dir); }
    // Reads the log afresh at each call, so call it after the host has exited, and only for a run
    // whose --log named activity.log in this directory.
    std::vector<std::string> events() const { return log_events(dir.read("activity.log")); }
    // The events whose text starts with "menu function", still in log order, so a test can check
    // both how many functions ran and in which sequence.
    std::vector<std::string> menu_events() const
    {
        std::vector<std::string> out;
        for (const std::string &e : events())
            if (e.rfind("menu function", 0) == 0) out.push_back(e);
        return out;
    }
};

// Tags sit at the even positions of the stored text: "0,1,0,0,1" has "1" at positions 2 and 8,
// which tags items 2 and 5. Two menu events must follow. The number in an event is the configured
// function, not the item, and both items expect function 2 here.
TEST(BbsHost, RunsTheTaggedItemsOfTheCallersLineInOrder)
{
    SampleBoard board;
    // Bob's line has all five items tagged, so picking the wrong caller's line would show up as
    // five events instead of two.
    board.dir.write("KELMO!.INI", "; choices\nAnn Smith=0,1,0,0,1\nBob=1,1,1,1,1\n");
    ProcessResult r = run_process({kHost, "--settings", board.dir.path(), "--user", "Ann Smith",
                                   "--log", board.dir.file("activity.log"), "KELMORUN"},
                                  "x");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<std::string> menu = board.menu_events();
    // An assertion, not an expectation: the lines below index menu[0] and menu[1], and a shorter
    // list must end the test first.
    ASSERT_EQ(menu.size(), 2u);
    // The blank that ends the prefix keeps function 20 or 21 from passing as function 2.
    EXPECT_EQ(menu[0].rfind("menu function 2 ", 0), 0u) << menu[0];
    EXPECT_EQ(menu[1].rfind("menu function 2 ", 0), 0u) << menu[1];
    std::vector<std::string> events = board.events();
    EXPECT_EQ(events.front(), "session started");
    EXPECT_EQ(events.back(), "session ended");
    EXPECT_NE(r.out.find("Thanks for calling"), std::string::npos) << r.out;
}

// A missing choice line reads as "", which leaves all tags 0: the run succeeds with no menu
// function and no byte sent. The module name is given in lower case here, and must be accepted
// that way too.
TEST(BbsHost, ACallerWithoutALinePerformsNothing)
{
    SampleBoard board;
    ProcessResult r = run_process({kHost, "--settings", board.dir.path(), "--user", "Nobody",
                                   "--log", board.dir.file("activity.log"), "kelmorun"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(board.menu_events().empty());
    EXPECT_EQ(r.out, "");
}

TEST(BbsHost, CaptureHoldsEveryByteSentToTheCaller)
{
    SampleBoard board;
    board.dir.write("KELMO!.INI", "Ann Smith=1,0,0,0,0\n");
    ProcessResult r = run_process({kHost, "--settings", board.dir.path(), "--user", "Ann Smith",
                                   "--capture", board.dir.file("capture.bin"), "KELMORUN"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Without this check, an empty capture would equal an empty output and the comparison below
    // would prove nothing.
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(board.dir.read("capture.bin"), r.out);
}

// Each row is a command line that must be refused with status 2, exactly one line on standard
// error, nothing on standard output, and neither log nor capture file created.
TEST(BbsHost, RefusesToStartAndWritesNothing)
{
    SampleBoard board;
    const std::string dir = board.dir.path();
    const std::string log = board.dir.file("new.log");
    // Adds 292 characters to the board's path, which is over the limit of 288 whatever the
    // temporary directory is called. The text is split in two names because common file systems
    // allow at most 255 bytes in one.
    const std::string long_dir = dir + "/" + std::string(200, 'd') + "/" + std::string(90, 'e');
    // The directory really exists, so the refusal can only come from its length.
    std::filesystem::create_directories(long_dir);
    // Some rows aim --out, --log or --capture at these two files; their contents are kept to show
    // at the end that nothing was written over them.
    const std::string art = board.dir.read("KELMO.ANS");
    const std::string kit = board.dir.read("ZUL!KIT.INI");
    board.dir.write("locked.ini", "Ann=2,$y$x\n");
    std::filesystem::permissions(board.dir.file("locked.ini"), std::filesystem::perms::none);
    // says need only occur somewhere in the message, so a row may give a fragment of it.
    struct Case { std::vector<std::string> args; std::string says; };
    const std::vector<Case> cases = {
        {{"--settings", dir, "--user", "Ann", "NOSUCH"}, "unknown module NOSUCH"},
        {{"--settings", dir, "--user", "Ann", "../kelmorun"}, "unknown module"},
        {{"--settings", dir, "--user", "Ann", "--modules", dir + "/none", "KELMORUN"},
         "modules directory " + dir + "/none does not exist"},
        {{"--settings", dir, "--user", "Ann"}, "no MODULE"},
        {{"--settings", dir + "/missing", "--user", "Ann", "KELMORUN"}, "does not exist"},
        {{"--settings", board.dir.file("ZUL!KIT.INI"), "--user", "Ann", "KELMORUN"},
         "is a file, not a directory"},
        {{"--check-settings", board.dir.file("ZUL!KIT.INI")}, "is a file, not a directory"},
        {{"--check-settings", dir, "KELMO"}, "takes one DIR and no other words"},
        {{"--settings", dir, "--telnet", "--users", dir, "KELMORUN"}, "users file " + dir + " is a directory, not a file"},
        {{"--settings", dir, "--telnet", "--users", dir + "/none/u.ini", "--new-users", "KELMORUN"},
         "directory " + dir + "/none does not exist"},
        {{"--settings", dir, "--telnet", "--users", dir + "/missing.ini", "KELMORUN"},
         "users file " + dir + "/missing.ini does not exist (add callers with --add-user)"},
        {{"--settings", dir, "--telnet", "--users", dir + "/locked.ini", "--new-users", "KELMORUN"},
         "users file " + dir + "/locked.ini cannot be read: Permission denied"},
        {{"--add-user", "Ann", "--users", dir + "/none/u.ini"}, "directory " + dir + "/none does not exist"},
        {{"--preview", dir, "--out", dir + "/p.jpg"}, "bad --out value"},
        {{"--preview", dir, "--out", dir + "/none/p.png"},
         "--out file " + dir + "/none/p.png: directory " + dir + "/none does not exist"},
        {{"--preview", dir, "--out", dir + "/KELMO.ANS"}, "is one of the board's files"},
        // The board finds its files in any case.
        {{"--preview", dir, "--out", dir + "/kelmo.ans"}, "--out file " + dir + "/kelmo.ans is one of the board's files"},
        {{"--settings", dir, "--user", "Ann", "--log", dir + "/doors.ini", "KELMORUN"}, "--log file " + dir + "/doors.ini is one"},
        {{"--settings", dir, "--user", "Ann", "--capture", dir + "/ZUL!KIT.INI", "KELMORUN"},
         "--capture file " + dir + "/ZUL!KIT.INI is one of the board's files"},
        {{"--settings", dir, "--user", "Ann", "--log", dir + "/KELMO.ANS", "KELMORUN"}, "--log file"},
        {{"--settings", long_dir, "--user", "Ann", "KELMORUN"}, "at most 288"},
        {{"--user", "Ann", "KELMORUN"}, "no --settings"},
        {{"--settings", dir, "KELMORUN"}, "no --user"},
        {{"--settings", dir, "--user", "", "KELMORUN"}, "empty"},
        {{"--settings", dir, "--user", std::string(36, 'n'), "KELMORUN"}, "longer than 35"},
        {{"--settings", dir, "--user", "Ann\x1b[2J", "KELMORUN"}, "--user \"Ann\\x1B[2J\" refused: it holds a control byte"},
        {{"--settings", dir, "--user", "Ann ", "KELMORUN"}, "blank"},
        {{"--settings", dir, "--user", "Ann", "--flags", "0x1FFFFFFFF", "KELMORUN"}, "--flags"},
        {{"--settings", dir, "--user", "Ann", "--flags", "lots", "KELMORUN"}, "--flags"},
        {{"--settings", dir, "--door32", dir + "/DOOR32.SYS", "--node", "auto", "KELMORUN"},
         "--node auto is for --telnet and the local terminal"},
    };
    for (const Case &c : cases) {
        // Valid --log and --capture options go first. A row that brings its own comes after them,
        // and the expected message names the row's file, so the later option has to be examined.
        std::vector<std::string> argv = {kHost, "--log", log, "--capture", board.dir.file("cap")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The superuser can read a file of mode 000, so the "Permission denied" row holds only for
        // a process that file modes bind.
        ProcessResult r = run_process(bound_by_permissions(argv));
        EXPECT_EQ(r.exit_status, 2) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(board.dir.exists("new.log")) << c.says;
        EXPECT_FALSE(board.dir.exists("cap")) << c.says;
    }
    EXPECT_EQ(board.dir.read("KELMO.ANS"), art);
    EXPECT_EQ(board.dir.read("ZUL!KIT.INI"), kit);
}

// rlogin carries no password: a board trusting every address beside a
// users file would let anyone be any of its callers.
TEST(BbsHost, RefusesAnRloginRangeOfEveryAddressBesideAUsersFile)
{
    SampleBoard board;
    const std::string dir = board.dir.path();
    // The users file exists, though empty, so the address range is the only thing left to refuse.
    board.dir.write("users.ini", "");
    // The first row puts an ordinary address before the open range: each entry of the list has to
    // be checked, and the message must name the offending one alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"192.0.2.10,0.0.0.0/0", "--rlogin-from 0.0.0.0/0 takes every address: anyone there could call "
                                 "in as any caller of the users file, with no password"},
        {"::/0", "--rlogin-from ::/0 takes every address"},
    };
    for (const auto &[ranges, says] : cases) {
        ProcessResult r = run_process({kHost, "--log", board.dir.file("new.log"), "--settings", dir, "--rlogin",
                                       "127.0.0.1:0", "--rlogin-from", ranges, "--users", board.dir.file("users.ini"),
                                       "KELMORUN"});
        EXPECT_EQ(r.exit_status, 2) << ranges;
        // Compared as a beginning, because the second row gives only the first part of its
        // message.
        EXPECT_TRUE(r.err.starts_with("bbs-host: " + says)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(board.dir.exists("new.log")) << ranges;
    }
}

// The web front is never started to serve a page or TLS files that are not there.
TEST(BbsHost, RefusesAWebPageThatIsNotThere)
{
    SampleBoard board;
    const std::string dir = board.dir.path();
    struct Case { std::vector<std::string> args; std::string says; };
    // Here says is the whole message after "bbs-host: ", as it is compared for equality below. The
    // second row relies on the sample board having no index.html.
    const std::vector<Case> cases = {
        {{"--web-root", dir + "/none"}, "web page directory " + dir + "/none does not exist"},
        {{"--web-root", dir}, "web page " + dir + "/index.html does not exist"},
        {{"--tls-cert", dir + "/c.pem", "--tls-key", dir + "/k.pem"}, "TLS certificate " + dir + "/c.pem does not exist"},
        {{"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"},
         "TLS key " + dir + "/key.pem cannot be read: Permission denied"},
    };
    // The rows above hold only paths, so writing the files now is early enough. cert.pem is
    // readable and key.pem is not, which takes the check past the certificate to the key; c.pem is
    // left out on purpose.
    board.dir.write("cert.pem", "a certificate\n");
    board.dir.write("key.pem", "a key\n");
    std::filesystem::permissions(board.dir.file("key.pem"), std::filesystem::perms::none);
    for (const Case &c : cases) {
        // An address no front could serve on, should the check be missed.
        std::vector<std::string> argv = {kHost, "--log", board.dir.file("new.log"), "--settings", dir,
                                         "--user", "Ann", "--web", "192.0.2.1:2399"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The module name goes last, after the options of the row.
        argv.emplace_back("KELMORUN");
        ProcessResult r = run_process(bound_by_permissions(argv));
        EXPECT_EQ(r.exit_status, 2) << c.says;
        EXPECT_EQ(r.err, "bbs-host: " + c.says + "\n");
        EXPECT_FALSE(board.dir.exists("new.log")) << c.says;
    }
}

// A TLS file made unreadable after the board started is named by the web
// front when it is started again, not taken for an address it cannot serve on.
TEST(BbsHost, TheWebFrontNamesATlsFileItCannotRead)
{
    TempDir dir;
    dir.write("index.html", "<html></html>\n");
    dir.write("cert.pem", "a certificate\n");
    dir.write("key.pem", "a key\n");
    std::filesystem::permissions(dir.file("key.pem"), std::filesystem::perms::none);
    // The front is started directly because bbs-host would refuse the unreadable key itself, as
    // the test before this one shows, and the front's own message would not be reached.
    const std::string front = KELMO_BIN_DIR "/../lib/kelmo/kelmo-web-front";
    ProcessResult r = run_process(bound_by_permissions(
        {front, "3", "127.0.0.1", "0", dir.path(), "--tls", dir.file("cert.pem"), dir.file("key.pem")}));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "bbs-host: web front: TLS key " + dir.file("key.pem") +
                         " cannot be read: Permission denied\n");
}

// The limit follows from kPathField, 300: 288 characters of directory text, 11 for "ZUL!KIT.INI"
// and 1 for the terminator. The directory text includes its final "/", so the longest path without
// it is 287.
TEST(BbsHost, AcceptsTheLongestDirectoryTextThatFits)
{
    SampleBoard board;
    std::string dir = board.dir.path() + "/" + std::string(200, 'd') + "/";
    // Pads the path to exactly 287 characters: a board path of 20 makes 222 so far and gets 65
    // more. The board path may be at most 85 long, since the subtraction is unsigned and would
    // wrap beyond that.
    dir += std::string(287 - dir.size(), 'e');
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(board.dir.file("ZUL!KIT.INI"), dir + "/ZUL!KIT.INI");
    std::ofstream(dir + "/KELMO!.INI") << "Ann=1,0,0,0,0\n";
    ProcessResult r = run_process({kHost, "--settings", dir, "--user", "Ann", "KELMORUN"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // Output appears only if the choices file was read through the long path; unread, it would
    // leave item 1 untagged and nothing to perform.
    EXPECT_NE(r.out.find("Welcome"), std::string::npos) << r.out;
}

// The module is found and its entry called, so this is a failed run with status 1 and a log, not a
// refused start with status 2.
TEST(BbsHost, SaysSoWhenAModuleSpeaksAnotherInterfaceVersion)
{
    SampleBoard board;
    ProcessResult r = run_process({kHost, "--settings", board.dir.path(), "--user", "Ann",
                                   "--modules", KELMO_TEST_MODULE_DIR, "--log",
                                   board.dir.file("activity.log"), "FUTURE"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("does not speak this host's interface version"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<std::string> events = board.events();
    // The "2.0" is the host's KELMO_HOST_ABI_MAJOR and KELMO_HOST_ABI_MINOR, so this text has to
    // change along with them.
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "module \"FUTURE\" refused to run: it does not speak host interface "
                        "version 2.0"),
              events.end());
}

TEST(BbsHost, HelpListsTheOptions)
{
    ProcessResult r = run_process({kHost, "--help"});
    EXPECT_EQ(r.exit_status, 0);
    for (const char *option : {"--settings", "--user", "--flags", "--screens", "--log", "--capture"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(BbsHost, ScreensOfMegabytesAreShownAndCheckedWhole)
{
    SampleBoard board;
    // Whole lines of 41 bytes are added until the text reaches 4 MiB (4194304 bytes): 102301
    // lines, 4194341 bytes.
    std::string news;
    while (news.size() < (4u << 20)) news += "news news news news news news news news\r\n";
    // A closing line unlike the rest: the search for the whole text fails if the end was cut off.
    news += "last line of the news\r\n";
    board.dir.write("NEWS.ANS", news);
    board.dir.write("KELMO!.INI", "Ann=0,0,1,0,0\n");
    ProcessResult shown = run_process({kHost, "--settings", board.dir.path(), "--user", "Ann",
                                       "--charset", "cp437", "KELMORUN"});
    EXPECT_EQ(shown.exit_status, 0) << shown.err;
    EXPECT_NE(shown.out.find(news), std::string::npos);

    // The same text as the choice screen is a problem the check must report by file name, with
    // status 1.
    board.dir.write("KELMO.ANS", news);
    ProcessResult checked = run_process({kHost, "--check-settings", board.dir.path()});
    EXPECT_EQ(checked.exit_status, 1) << checked.err;
    EXPECT_NE(checked.out.find("KELMO.ANS"), std::string::npos) << checked.out;
}

TEST(SysopCommands, CheckSettingsPrintsOneLinePerProblem)
{
    SampleBoard board;
    // The untouched board must pass first, so that the two problems found later can only come from
    // the two edits.
    ProcessResult clean = run_process({kHost, "--check-settings", board.dir.path()});
    EXPECT_EQ(clean.exit_status, 0) << clean.out << clean.err;
    EXPECT_EQ(clean.out, "no problems found in " + board.dir.path() + "\n");

    std::string kit = board.dir.read("ZUL!KIT.INI");
    // The lengths 8 and 10 are those of the texts searched for. The sample kit must hold both
    // texts, since replace throws when find returns npos.
    kit.replace(kit.find("CurX1=24"), 8, "CurX1=85");
    kit.replace(kit.find("Delay=1500"), 10, "Delay=0");
    board.dir.write("ZUL!KIT.INI", kit);
    ProcessResult broken = run_process({kHost, "--check-settings", board.dir.path()});
    EXPECT_EQ(broken.exit_status, 1);
    // One line for each edit, and no closing "no problems found" line.
    EXPECT_EQ(std::count(broken.out.begin(), broken.out.end(), '\n'), 2) << broken.out;
    EXPECT_NE(broken.out.find("CurX1=85"), std::string::npos) << broken.out;
    EXPECT_NE(broken.out.find("Delay"), std::string::npos) << broken.out;

    // A directory that is not there cannot be checked at all, hence 2 and not the 1 of a board
    // with problems.
    ProcessResult missing = run_process({kHost, "--check-settings", board.dir.file("nowhere")});
    EXPECT_EQ(missing.exit_status, 2);
}

// A door that runs with a group of its own gets none under the packaged
// unit: the check says so, without failing, for the program and for a
// script that starts one.
TEST(SysopCommands, CheckSettingsNotesASetgidDoor)
{
    SampleBoard board;
    TempDir games;
    const std::string program = games.file("game-bin");
    std::filesystem::copy_file("/bin/true", program);
    // The leading 2 of the mode is the setgid bit; the rest is plain 0755.
    ASSERT_EQ(chmod(program.c_str(), 02755), 0);
    // The script names the program through a variable, so the check has to follow the GAMEDIR
    // assignment to report the full path.
    games.write("game", "#!/bin/sh\nGAMEDIR=" + games.path() + "\nexport GAMEDIR\nexec $GAMEDIR/game-bin \"$@\"\n");
    ASSERT_EQ(chmod(games.file("game").c_str(), 0755), 0);
    // The counterexample: a script that starts a program without the setgid bit, for which no note
    // may appear.
    games.write("plain", "#!/bin/sh\nexec /bin/true\n");
    ASSERT_EQ(chmod(games.file("plain").c_str(), 0755), 0);
    struct Case { std::string command, note; };
    const Case cases[] = {
        {program + " %u", "its program \"" + program + "\" is setgid "},
        {games.file("game") + " -u %u", "its program \"" + games.file("game") + "\" starts \"" + program + "\", setgid "},
        {"/usr/games/nethack -u %u",
         "its program \"/usr/games/nethack\" starts \"/usr/lib/games/nethack/nethack-console\", setgid games"},
        {games.file("plain"), ""},
    };
    // Each round writes this original text plus one command, so commands do not pile up from row
    // to row. The text must end in a line break for the added entry to stand on its own line.
    const std::string doors = board.dir.read("DOORS.INI");
    for (const Case &c : cases) {
        // The nethack row depends on an installed game and is passed over where that is absent.
        if (c.command.starts_with("/usr/games/") && access("/usr/games/nethack", X_OK) != 0) continue;
        board.dir.write("DOORS.INI", doors + "game.command=" + c.command + "\n");
        ProcessResult checked = run_process({kHost, "--check-settings", board.dir.path()});
        // A note is advice, not a problem: the status stays 0 and the output still ends with "no
        // problems found".
        EXPECT_EQ(checked.exit_status, 0) << checked.out << checked.err;
        EXPECT_TRUE(checked.out.ends_with("no problems found in " + board.dir.path() + "\n")) << checked.out;
        if (c.note.empty()) {
            EXPECT_EQ(checked.out.find("note:"), std::string::npos) << checked.out;
            continue;
        }
        EXPECT_NE(checked.out.find("note: DOORS.INI: game.command: " + c.note), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find("NoNewPrivileges=yes"), std::string::npos) << checked.out;
        EXPECT_NE(checked.out.find("\"Setgid doors under systemd\" in the README"), std::string::npos) << checked.out;
    }
}

// A preview without --user must equal, byte for byte, the start of what a live caller without a
// choice line is sent.
TEST(SysopCommands, PreviewIsWhatACallerFirstSees)
{
    SampleBoard board;
    const std::string guest = board.dir.file("guest.ans"), ann = board.dir.file("ann.ans");
    ProcessResult wrote = run_process({kHost, "--preview", board.dir.path(), "--out", guest});
    ASSERT_EQ(wrote.exit_status, 0) << wrote.err;
    EXPECT_EQ(wrote.out, "wrote " + guest + "\n");
    ASSERT_EQ(run_process({kHost, "--preview", board.dir.path(), "--user", "Ann Smith", "--out",
                           ann}).exit_status, 0);
    const std::string preview = board.dir.read("guest.ans");
    ASSERT_NE(preview.find("Greeting from the sysop"), std::string::npos);
    EXPECT_NE(board.dir.read("ann.ans"), preview);  // her tags are shown

    // Nobody has no stored tags, like the guest of the preview. Flags value 2 is the bit that
    // admits a caller to the choice screen, and cp437 makes the captured bytes comparable with the
    // preview file.
    PtyProcess caller({kHost, "--settings", board.dir.path(), "--user", "Nobody", "--flags", "2",
                       "--charset", "cp437", "--capture", board.dir.file("capture.ans"), "KELMO"});
    ASSERT_TRUE(caller.wait_for("Arrows or 8/2 move the bar"));
    // With no character after it, the Escape counts as a key of its own rather than the start of a
    // cursor sequence, and ends the editor.
    caller.type("\x1b");
    EXPECT_EQ(caller.wait_exit(), 0);
    // Read only after wait_exit, when the host has finished writing it.
    const std::string capture = board.dir.read("capture.ans");
    EXPECT_EQ(capture.substr(0, preview.size()), preview);
    EXPECT_GT(capture.size(), preview.size());  // the wipe came after

    // GTEST_SKIP leaves the test at this point, so the checks that need no drawing program stand
    // before it.
    if (access("/usr/bin/ansilove", X_OK) != 0) GTEST_SKIP() << "no ansilove to draw with";
    board.dir.write("p.png.ans", "the sysop's own");  // what the picture is drawn from goes elsewhere
    ASSERT_EQ(run_process({kHost, "--preview", board.dir.path(), "--out",
                           board.dir.file("p.png")}).exit_status, 0);
    // The first four bytes of the PNG signature.
    EXPECT_EQ(board.dir.read("p.png").substr(0, 4), "\x89PNG");
    EXPECT_EQ(board.dir.read("p.png.ans"), "the sysop's own");
}

TEST(BbsHost, AFailedStoreIsSaidToTheCallerAndOnStandardErrorAndExitsOne)
{
    SampleBoard board;
    std::filesystem::remove(board.dir.file("KELMO!.INI"));
    // A directory in the file's place makes the store fail for any user, the superuser included,
    // which taking away permissions would not.
    std::filesystem::create_directory(board.dir.file("KELMO!.INI"));
    PtyProcess caller({kHost, "--settings", board.dir.path(), "--user", "Guest", "--flags", "2",
                       "--log", board.dir.file("activity.log"), "KELMO"});
    ASSERT_TRUE(caller.wait_for("Arrows or 8/2 move the bar"));
    // Enter leaves the editor by storing the choice, which is the step that fails here.
    caller.type("\r");
    EXPECT_TRUE(caller.wait_for("Your choice could not be saved.")) << caller.output();
    // The terminal shows standard error as well, so both messages are looked for in the same
    // output.
    EXPECT_NE(caller.output().find("bbs-host: cannot store \"Guest\""), std::string::npos);
    EXPECT_EQ(caller.wait_exit(), 1);
}

// Escape (0x1B) and 0x9B, its one-byte form with "[", could drive the sysop's terminal if echoed
// raw. They must come out as the visible text \x1B and \x9B, while the printable "[2J" stays as it
// is.
TEST(BbsHost, StartErrorsShowControlBytesEscaped)
{
    SampleBoard board;
    ProcessResult r = run_process({kHost, "--settings", board.dir.path(), "--user", "Ann",
                                   "NO\x1b[2J\x9b" "SUCH"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("NO\\x1B[2J\\x9BSUCH"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace kelmo::test
