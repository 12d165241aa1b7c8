// Drop files as BBS packages write them: each format's reader over good
// and bad files, its writer read back by it, and finding and refusing the
// file itself.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "board/drop_files/drop_file.h"
#include "tests/support/process.h"

namespace kelmo {

// Lets a failed comparison print the fields by name. It has to stand in DropFile's own namespace,
// outside the unnamed one, because GoogleTest finds it by argument-dependent lookup.
void PrintTo(const DropFile &d, std::ostream *os)
{
    *os << "{comm " << d.comm_type << ", handle " << d.handle << " (line " << d.handle_line
        << "), handle name \"" << d.handle_name.text << "\" (line " << d.handle_name.line
        << "), real name \"" << d.real_name.text << "\" (line " << d.real_name.line
        << "), node " << (d.node ? std::to_string(*d.node) : "none") << ", " << d.minutes_left
        << " min, emulation " << d.emulation << ", bbs \"" << d.bbs_name << "\"}";
}

namespace {

using namespace std::string_literals;
using test::TempDir;

const std::vector<std::string> kAnnLines = {
    "2", "5", "38400", "Kelmo Board", "17", "Ann Smith", "Annie", "50", "45", "1", "3"};
// What kAnnLines has to parse to. The third number and those beside the names are the lines the
// values came from (2, 7 and 6), and they are compared as well. The baud rate, user record number
// and security level are checked by the reader but have no field here.
const DropFile kAnn{2, 5, 2, {"Annie", 7}, {"Ann Smith", 6}, 3, 45, 1, "Kelmo Board"};

// The ending also follows the last line, so eleven lines give eleven endings.
std::string joined(const std::vector<std::string> &lines, const std::string &ending = "\n")
{
    std::string text;
    for (const std::string &line : lines) text += line + ending;
    return text;
}

// count may be at most 11, the size of kAnnLines; more would run past its end.
std::vector<std::string> first_lines(size_t count)
{
    return {kAnnLines.begin(), kAnnLines.begin() + static_cast<long>(count)};
}

// line counts from 1, as the messages do, so 11 changes index 10. It must be 1 to 11.
std::string ann_with(int line, const std::string &value)
{
    std::vector<std::string> lines = kAnnLines;
    lines[line - 1] = value;
    return joined(lines);
}

DropRead parse_door32(std::string_view text, const std::string &name)
{
    return kDoor32Sys.parse(text, name);
}

// Works on a copy and leaves handle_line alone, so the result still expects the handle on the same
// line as d did.
DropFile with_handle(DropFile d, int handle)
{
    d.handle = handle;
    return d;
}

// Replaces only the texts; the line numbers of both names stay as they were in d.
DropFile with_names(DropFile d, std::string handle, std::string real)
{
    d.handle_name.text = std::move(handle);
    d.real_name.text = std::move(real);
    return d;
}

TEST(Door32, ReadsWhatBoardPackagesWrite)
{
    struct Case { const char *what; std::string text; DropFile expected; };
    DropFile local{0, -1, 2, {"", 7}, {"Sysop", 6}, 1, 1440, 0, "Kelmo Board"};
    DropFile stdio_door = kAnn;
    stdio_door.handle = -1;
    // Blanks around a value go, but the two inside "J\xF6rg  van Dyk" stay. Text after the \x1a
    // mark is not read, so node 3 does not become 399, and 065535 is plain decimal 65535.
    const Case cases[] = {
        {"LF", joined(kAnnLines), kAnn},
        {"CR LF", joined(kAnnLines, "\r\n"), kAnn},
        {"no final line ending", joined(first_lines(10)) + "3", kAnn},
        {"trailing empty lines", joined(kAnnLines) + "\n\r\n\n", kAnn},
        {"blanks around values",
         " 2 \n\t5\t\n 38400\n  Kelmo Board  \n17 \n Ann Smith\nAnnie \t\n 50\n45\n 1\n3 \r\n",
         kAnn},
        {"byte-order mark", "\xEF\xBB\xBF" + joined(kAnnLines, "\r\n"), kAnn},
        {"lines after line 11", joined(kAnnLines) + "2026-12-22\nanything: 9\n", kAnn},
        {"end-of-file mark", joined(first_lines(10)) + "3\x1a" + "99\n", kAnn},
        {"local without a handle", "0\n\n0\nKelmo Board\n1\nSysop\n\n255\n1440\n0\n1\n", local},
        {"stdio door, handle -1", ann_with(2, "-1"), stdio_door},
        {"stdio door, handle 0", ann_with(2, "0"), with_handle(kAnn, 0)},
        {"limits and leading zeros",
         "2\n2147483647\n2147483647\nB\n2147483647\nR\nH\n2147483647\n0\n255\n065535\n",
         {2, 2147483647, 2, {"H", 7}, {"R", 6}, 65535, 0, 255, "B"}},
        {"names kept as written", ann_with(6, " J\xF6rg  van Dyk "),
         with_names(kAnn, "Annie", "J\xF6rg  van Dyk")},
    };
    for (const Case &c : cases) {
        auto parsed = parse_door32(c.text, "DOOR32.SYS");
        ASSERT_TRUE(parsed.ok())
            << c.what << ": " << parsed.problem();
        EXPECT_EQ(*parsed, c.expected) << c.what;
    }
}

TEST(Door32, BadValueNamesItsLineAndShowsTheValueSafely)
{
    struct Case { int line; std::string value; std::string message; };
    const std::string any = "0..2147483647";
    // Control bytes, high bytes, quotes and backslashes are shown escaped, and a long value is
    // cut: 50 sevens and an x come out as 40 sevens and "...". Twenty nines are out of range, not
    // "not a number", so the digits are judged apart from the size. The zero byte needs the s
    // suffix to count as part of the string, and the split literal keeps the 5 out of its escape.
    const Case cases[] = {
        {1, "1", "serial connections are not served; give a telnet (2) or local (0) connection"},
        {1, "3", R"(the comm type "3" is not 0 (local), 1 (serial) or 2 (telnet))"},
        {1, "", R"(the comm type "" is not 0 (local), 1 (serial) or 2 (telnet))"},
        {1, "telnet", R"(the comm type "telnet" is not 0 (local), 1 (serial) or 2 (telnet))"},
        {2, "x", R"(the comm handle "x" is not a number)"},
        {2, "",
         "the comm handle is empty; a telnet connection needs the caller's descriptor number "
         "(or -1 for standard input and output)"},
        {2, "-2", R"(the comm handle "-2" is out of range -1..2147483647)"},
        {2, "2147483648", R"(the comm handle "2147483648" is out of range -1..2147483647)"},
        {2, "99999999999999999999",
         R"(the comm handle "99999999999999999999" is out of range -1..2147483647)"},
        {2, "3 4", R"(the comm handle "3 4" is not a number)"},
        {3, "38400 baud", R"(the baud rate "38400 baud" is not a number)"},
        {3, "", "the baud rate is empty"},
        {5, "+17", R"(the user record number "+17" is not a number)"},
        {5, "0x11", R"(the user record number "0x11" is not a number)"},
        {8, "1.5", R"(the security level "1.5" is not a number)"},
        {9, "-5", R"(the minutes left "-5" is out of range )" + any},
        {10, "256", R"(the emulation "256" is out of range 0..255)"},
        {11, "0", R"(the node number "0" is out of range 1..65535)"},
        {11, "65536", R"(the node number "65536" is out of range 1..65535)"},
        {11, "-", R"(the node number "-" is not a number)"},
        {9, "\x1b[2J", R"(the minutes left "\x1B[2J" is not a number)"},
        {9, "\xE9t\xE9", R"(the minutes left "\xE9t\xE9" is not a number)"},
        {9, "4\r5\x7f", R"(the minutes left "4\x0D5\x7F" is not a number)"},
        {9, "4\0"s "5", R"(the minutes left "4\x005" is not a number)"},
        {9, R"("5\")", R"(the minutes left "\"5\\\"" is not a number)"},
        {9, std::string(50, '7') + "x",
         R"(the minutes left ")" + std::string(40, '7') + R"("... is not a number)"},
    };
    for (const Case &c : cases) {
        auto parsed = parse_door32(ann_with(c.line, c.value), "/bbs/node1/DOOR32.SYS");
        // problem() is asked for only after the result is known to be a failure.
        ASSERT_TRUE(!parsed.ok()) << c.value;
        EXPECT_EQ(parsed.problem(),
                  "/bbs/node1/DOOR32.SYS line " + std::to_string(c.line) + ": " + c.message);
    }
}

TEST(Door32, ShortOrOtherwiseBadFilesNameTheLine)
{
    struct Case { std::string text; std::string message; };
    // A byte-order mark alone counts as an empty file, and lines behind the \x1a mark do not count
    // at all. In the last row substr(4) takes off "2\n5\n", so that "0\nx\n" can stand in for the
    // first two lines: a local caller's handle is checked too.
    const Case cases[] = {
        {"", "line 1: missing (the file is empty)"},
        {"\xEF\xBB\xBF", "line 1: missing (the file is empty)"},
        {"2\n", "line 2: missing (the file has 1 line)"},
        {joined(first_lines(8)), "line 9: missing (the file has 8 lines)"},
        {joined(first_lines(8), "\r\n"), "line 9: missing (the file has 8 lines)"},
        {joined(first_lines(10)) + "\x1a" "3\n", "line 11: missing (the file has 10 lines)"},
        {"0\nx\n" + joined(first_lines(11)).substr(4),
         R"(line 2: the comm handle "x" is not a number)"},
    };
    for (const Case &c : cases) {
        auto parsed = parse_door32(c.text, "door32.sys");
        ASSERT_TRUE(!parsed.ok()) << c.message;
        EXPECT_EQ(parsed.problem(), "door32.sys " + c.message);
    }
}

// Gives the reader's message, or a fixed sentence if the file was read after all, so a comparison
// fails with a readable text. The format is passed in, so that names which tell no format, such as
// /dev/null, get as far as the file itself.
std::string read_error(const std::string &path)
{
    auto read = read_drop_file(path, &kDoor32Sys);
    if (read.ok()) return "read, not refused";
    return read.problem();
}

TEST(Door32File, FindsTheFileWhateverTheCaseOfItsName)
{
    struct Case { std::vector<std::string> written; std::string asked; int node_read; };
    // An exact match goes before byte order: with both spellings there, asking for door32.sys
    // reads that one although DOOR32.SYS sorts first. Among near names capitals sort before small
    // letters, so DOOR32.sys is taken ahead of Door32.sys.
    const Case cases[] = {
        {{"DOOR32.SYS"}, "DOOR32.SYS", 1},
        {{"door32.sys"}, "DOOR32.SYS", 1},
        {{"Door32.Sys"}, "door32.sys", 1},
        {{"door32.sys", "DOOR32.SYS"}, "door32.sys", 1},
        // Several near names: the first by byte order, whatever order they were made in.
        {{"door32.sys", "dOOR32.sys", "DOOR32.sys", "Door32.sys"}, "DOOR32.SYS", 3},
        {{"DOOR32.sys", "Door32.sys", "door32.sys", "dOOR32.sys"}, "DOOR32.SYS", 1},
    };
    for (const Case &c : cases) {
        TempDir dir;
        for (size_t i = 0; i < c.written.size(); ++i) {
            std::vector<std::string> lines = kAnnLines;
            lines[10] = std::to_string(i + 1);
            dir.write(c.written[i], joined(lines));
        }
        auto read = read_drop_file(dir.file(c.asked));
        ASSERT_TRUE(read.ok())
            << c.asked << ": " << read.problem();
        EXPECT_EQ(read->node, c.node_read) << c.asked;
    }
}

TEST(Door32File, MessagesNameTheFileActuallyRead)
{
    TempDir dir;
    dir.write("door32.sys", ann_with(1, "1"));
    EXPECT_EQ(read_error(dir.file("DOOR32.SYS")),
              dir.file("door32.sys") + " line 1: serial connections are not served; "
                                       "give a telnet (2) or local (0) connection");
}

TEST(Door32File, ABareNameIsLookedUpInTheWorkingDirectory)
{
    TempDir dir;
    dir.write("door32.sys", joined(kAnnLines));
    const auto was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto found = read_drop_file("DOOR32.SYS");
    const std::string missing = read_error("DORINFO1.DEF");
    // The working directory belongs to the whole process. It is put back before the first ASSERT,
    // which could leave the test early, and both results are kept in variables until then.
    std::filesystem::current_path(was);
    ASSERT_TRUE(found.ok()) << found.problem();
    EXPECT_EQ(*found, kAnn);
    EXPECT_EQ(missing, "DORINFO1.DEF: cannot read: No such file or directory");
}

TEST(Door32File, MissingFileOrDirectory)
{
    TempDir dir;
    // A longer name that begins the same must not be taken for the file.
    dir.write("door32.sys.bak", joined(kAnnLines));
    // A missing directory gives the same message as a missing file, with the path as it was asked
    // for.
    for (const std::string &path : {dir.file("DOOR32.SYS"), dir.file("node1/DOOR32.SYS")})
        EXPECT_EQ(read_error(path), path + ": cannot read: No such file or directory");
}

TEST(Door32File, RefusesWhatIsNotARegularFileWithoutBlocking)
{
    TempDir dir;
    // Nothing writes to this FIFO, so an ordinary open for reading would wait without end. That is
    // why the loop below has a deadline.
    ASSERT_EQ(mkfifo(dir.file("door32.sys").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("DOOR32.DIR"));
    struct Case { std::string path; std::string message; };
    // The first row asks in capitals and finds the FIFO under its small-letter name, so the search
    // for near names leads to the same refusal.
    const Case cases[] = {
        {dir.file("DOOR32.SYS"), dir.file("door32.sys") + ": not a regular file (a FIFO)"},
        {dir.file("DOOR32.DIR"), dir.file("DOOR32.DIR") + ": not a regular file (a directory)"},
        {"/dev/null", "/dev/null: not a regular file (a character device)"},
    };
    for (const Case &c : cases) {
        // Run on a thread of its own so that the test can stop waiting after ten seconds. The
        // future's destructor waits for the thread, so a stuck reader has to be freed and cannot
        // just be left behind.
        auto refused = std::async(std::launch::async, read_error, c.path);
        if (refused.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A reader stuck waiting for a writer: let it go, then fail.
            const int writer = ::open(dir.file("door32.sys").c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << c.path << " blocked the reader";
        }
        EXPECT_EQ(refused.get(), c.message);
    }
}

TEST(Door32File, RefusesAFileLargerThanADropFileCanBe)
{
    const std::string text = joined(kAnnLines);
    // Padded to exactly the limit, 65536 bytes, so one more newline makes big.sys one byte too
    // large. Newlines serve as padding because empty lines at the end are ignored, and the file
    // still reads as kAnn.
    const std::string padded = text + std::string(kDropFileMaxBytes - text.size(), '\n');
    TempDir dir;
    dir.write("ok.sys", padded);
    dir.write("big.sys", padded + "\n");
    auto ok = read_drop_file(dir.file("ok.sys"), &kDoor32Sys);
    ASSERT_TRUE(ok.ok()) << ok.problem();
    EXPECT_EQ(*ok, kAnn);
    EXPECT_EQ(read_drop_file(dir.file("big.sys"), &kDoor32Sys).problem(),
              dir.file("big.sys") + ": too large for a drop file (over 65536 bytes)");
}

// A DOOR.SYS as BBS packages write it, the 52-line form; the first 31
// lines are the short form.
std::vector<std::string> door_sys_lines()
{
    return {"COM1:", "38400", "8", "2", "38400", "Y", "N", "Y", "Y", "Ann Smith",
            "Leeds, UK", "000-000-0000", "000-000-0000", "", "50", "12", "12/20/26", "2700",
            "45", "GR", "25", "N", "1,2,3", "1", "12/31/99", "17", "Z", "0", "0", "0",
            "9999", "01/01/70", "C:\\BBS\\", "C:\\BBS\\GEN\\", "The Sysop", "Annie",
            "00:00", "Y", "Y", "Y", "7", "0", "12/20/26", "20:15", "19:40", "9999", "0", "0",
            "0", "", "0", "0"};
}

using Changes = std::vector<std::pair<int, std::string>>;

// lines with changes made (line number, new value), cut to count lines
// when given, CR LF ends.
std::string changed(std::vector<std::string> lines, const Changes &changes, size_t count = 0)
{
    if (count > 0) lines.resize(count);
    for (const auto &[line, value] : changes) lines[line - 1] = value;
    return joined(lines, "\r\n");
}

// The full form unless told otherwise; 31 gives the short form, and 30 a file that is one line too
// short.
std::string door_sys_with(const Changes &changes, size_t count = 52)
{
    return changed(door_sys_lines(), changes, count);
}

std::string dorinfo_with(const Changes &changes)
{
    return changed({"KELMO BOARD", "THE", "SYSOP", "COM1", "38400 BAUD,N,8,1", "0", "ANN",
                    "SMITH", "LEEDS", "1", "50", "45", "-1"},
                   changes);
}

std::string chain_with(const Changes &changes, size_t count = 0)
{
    return changed({"17", "Annie", "Ann Smith", "", "33", "F", "0", "12/20/26", "80", "25",
                    "50", "0", "0", "1", "1", "2700.00", "gfiles\\", "data\\", "sysop.log",
                    "38400", "1", "Kelmo Board", "The Sysop", "72900", "300", "0", "0", "0", "0",
                    "8N1", "38400", "2"},
                   changes, count);
}

struct FormatCase {
    const char *what;
    const DropFormat *format;
    // Given to the reader along with the text, because DORINFOn.DEF has its node number in the
    // name.
    std::string name;
    std::string text;
    DropFile expected;
};

TEST(DropFormats, ReadWhatBoardPackagesWrite)
{
    const DropFile door_sys{2, -1, 0, {"Annie", 36}, {"Ann Smith", 10}, 2, 45, 1, ""};
    DropFile short_form = door_sys;
    short_form.handle_name = {};
    DropFile local_sys = short_form;
    local_sys.comm_type = 0;
    local_sys.emulation = 0;
    // The two name lines are joined with a blank, and the line recorded is that of the first part,
    // 7. With an empty second part no blank is left behind: just "ANN".
    const DropFile dorinfo{2, -1, 0, {}, {"ANN SMITH", 7}, 1, 45, 1, "KELMO BOARD"};
    // CHAIN.TXT has no node number, so the node is nullopt and not 0.
    const DropFile chain{2, -1, 0, {"Annie", 2}, {"Ann Smith", 3}, std::nullopt, 45, 1,
                         "Kelmo Board"};
    DropFile dorinfo_b = dorinfo;
    // Letters go on where the digits end: 9 is node 9, A is 10 and B is 11.
    dorinfo_b.node = 11;
    DropFile one_name = dorinfo;
    one_name.real_name.text = "ANN";
    DropFile on_socket = short_form;
    on_socket.handle = 5;
    on_socket.handle_line = 1;
    DropFile local_graphics = short_form;
    local_graphics.comm_type = 0;
    DropFile local_dorinfo = dorinfo;
    local_dorinfo.comm_type = 0;
    DropFile local_chain = chain;
    local_chain.comm_type = 0;
    local_chain.emulation = 0;
    // Seconds are cut down to whole minutes, so 59 of them leave 0.
    local_chain.minutes_left = 0;
    const FormatCase cases[] = {
        {"DOOR.SYS, 52 lines", &kDoorSys, "DOOR.SYS", door_sys_with({}), door_sys},
        {"DOOR.SYS, 31 lines", &kDoorSys, "DOOR.SYS", door_sys_with({}, 31), short_form},
        {"DOOR.SYS, no alias", &kDoorSys, "DOOR.SYS", door_sys_with({{36, ""}}), short_form},
        {"DOOR.SYS, local, no graphics", &kDoorSys, "door.sys",
         door_sys_with({{1, "COM0:"}, {20, "NG"}}, 31), local_sys},
        {"DOOR.SYS, the caller's socket", &kDoorSys, "DOOR.SYS",
         door_sys_with({{1, "COM0:SOCKET5"}}, 31), on_socket},
        {"DOOR.SYS, the socket in lower case", &kDoorSys, "DOOR.SYS",
         door_sys_with({{1, "com0:socket12"}}, 31), with_handle(on_socket, 12)},
        {"DOOR.SYS, standard input and output", &kDoorSys, "DOOR.SYS",
         door_sys_with({{1, "COM0:STDIO"}}, 31), local_graphics},
        {"DORINFO1.DEF", &kDorinfoDef, "/bbs/DORINFO1.DEF", dorinfo_with({}), dorinfo},
        {"DORINFO1.DEF, the port as a number", &kDorinfoDef, "/bbs/DORINFO1.DEF",
         dorinfo_with({{4, "0"}}), local_dorinfo},
        {"dorinfob.def: node 11", &kDorinfoDef, "/bbs/dorinfob.def", dorinfo_with({}),
         dorinfo_b},
        {"DORINFO1.DEF, 12 lines, one name", &kDorinfoDef, "DORINFO1.DEF",
         joined({"KELMO BOARD", "THE", "SYSOP", "COM2:", "38400 BAUD,N,8,1", "0", "ANN", "",
                 "LEEDS", "1", "50", "45"}),
         one_name},
        {"CHAIN.TXT", &kChainTxt, "CHAIN.TXT", chain_with({}), chain},
        {"CHAIN.TXT, local, whole seconds", &kChainTxt, "chain.txt",
         chain_with({{14, "0"}, {15, "0"}, {16, "59"}}), local_chain},
    };
    for (const FormatCase &c : cases) {
        auto parsed = c.format->parse(c.text, c.name);
        ASSERT_TRUE(parsed.ok())
            << c.what << ": " << parsed.problem();
        EXPECT_EQ(*parsed, c.expected) << c.what;
    }
}

TEST(DropFormats, BadFilesNameTheFileAndLine)
{
    struct Case { const DropFormat *format; std::string text; std::string message; };
    // COM0:SOCKET with nothing behind it is told as a bad port, but with "x" or "-3" behind it as
    // a bad socket number. For the seconds, a fraction is accepted only in a whole number's
    // company: 2700.00 is read elsewhere, while ".5" and "60.x" are refused.
    const Case cases[] = {
        {&kDoorSys, door_sys_with({}, 30), "line 31: missing (the file has 30 lines)"},
        {&kDoorSys, door_sys_with({{1, "COMX:"}}), R"(line 1: the port "COMX:" is not COM0: (local) to COM255:)"},
        {&kDoorSys, door_sys_with({{1, "1"}}), R"(line 1: the port "1" is not COM0: (local) to COM255:)"},
        {&kDoorSys, door_sys_with({{1, "COM0:SOCKETx"}}), R"(line 1: the socket in "COM0:SOCKETx" is not a descriptor number)"},
        {&kDoorSys, door_sys_with({{1, "COM0:SOCKET-3"}}), R"(line 1: the socket in "COM0:SOCKET-3" is not a descriptor number)"},
        {&kDoorSys, door_sys_with({{1, "COM0:SOCKET"}}), R"(line 1: the port "COM0:SOCKET" is not COM0: (local) to COM255:)"},
        {&kDoorSys, door_sys_with({{4, "0"}}), R"(line 4: the node number "0" is out of range 1..65535)"},
        {&kDoorSys, door_sys_with({{19, "lots"}}), R"(line 19: the minutes left "lots" is not a number)"},
        {&kDoorSys, door_sys_with({{20, "ANSI"}}), R"(line 20: the graphics mode "ANSI" is not GR, NG, 7E or RIP)"},
        // Of several faults the first read is told, a missing line before all.
        {&kDoorSys, door_sys_with({{1, "COMX:"}, {20, "ANSI"}}), R"(line 1: the port "COMX:" is not COM0: (local) to COM255:)"},
        {&kDoorSys, door_sys_with({{4, "0"}}, 30), "line 31: missing (the file has 30 lines)"},
        {&kDorinfoDef, "KELMO\r\n", "line 2: missing (the file has 1 line)"},
        {&kDorinfoDef, dorinfo_with({{4, "LOCAL"}}), R"(line 4: the port "LOCAL" is not COM0: (local) to COM255:)"},
        {&kDorinfoDef, dorinfo_with({{10, "ANSI"}}), R"(line 10: the graphics mode "ANSI" is not a number)"},
        {&kDorinfoDef, dorinfo_with({{12, ""}}), "line 12: the minutes left is empty"},
        {&kChainTxt, chain_with({}, 9), "line 10: missing (the file has 9 lines)"},
        {&kChainTxt, chain_with({{14, "Y"}}), R"(line 14: the ANSI flag "Y" is not 0 or 1)"},
        {&kChainTxt, chain_with({{15, "2"}}), R"(line 15: the remote flag "2" is not 0 or 1)"},
        {&kChainTxt, chain_with({{16, "-60"}}), R"(line 16: the seconds left "-60" is not a number from 0 to 2147483647)"},
        {&kChainTxt, chain_with({{16, "60.x"}}), R"(line 16: the seconds left "60.x" is not a number from 0 to 2147483647)"},
        {&kChainTxt, chain_with({{16, ".5"}}), R"(line 16: the seconds left ".5" is not a number from 0 to 2147483647)"},
        {&kChainTxt, chain_with({{14, "Y"}, {16, "-60"}}), R"(line 14: the ANSI flag "Y" is not 0 or 1)"},
    };
    for (const Case &c : cases) {
        auto parsed = c.format->parse(c.text, "/bbs/F");
        ASSERT_TRUE(!parsed.ok()) << c.message;
        EXPECT_EQ(parsed.problem(), "/bbs/F " + c.message);
    }
}

TEST(DropFormats, EachWriterIsReadBackByItsReader)
{
    struct Case { const DropFormat *format; std::string name; DropFile record; };
    // A record comes back equal only if it holds what its reader would set: the reader's line
    // numbers, and empty values where the format has no place for a field. Thus the DOOR.SYS rows
    // have no board name and the CHAIN.TXT rows no node. DORINFOZ.DEF needs node 35, which is A =
    // 10 counted on to Z. "Ann van  Dyk" must keep both blanks through being split over two lines,
    // and a handle of 0 must come back as a descriptor, not as none.
    const Case cases[] = {
        {&kDoor32Sys, "DOOR32.SYS", kAnn},
        {&kDoor32Sys, "DOOR32.SYS", {0, -1, 2, {"sysop", 7}, {"", 6}, 1, 0, 0, ""}},
        {&kDoor32Sys, "DOOR32.SYS", {2, -1, 2, {"Annie", 7}, {"Ann Smith", 6}, 9, 5, 1, "B"}},
        {&kDoor32Sys, "DOOR32.SYS", {0, 0, 2, {"sysop", 7}, {"Sysop", 6}, 1, 9, 1, ""}},
        {&kDoorSys, "DOOR.SYS", {2, -1, 0, {"Annie", 36}, {"Ann Smith", 10}, 4, 45, 1, ""}},
        {&kDoorSys, "DOOR.SYS", {2, 3, 1, {"Annie", 36}, {"Ann Smith", 10}, 4, 45, 1, ""}},
        {&kDoorSys, "DOOR.SYS", {2, 0, 1, {"Annie", 36}, {"Ann Smith", 10}, 4, 45, 1, ""}},
        {&kDoorSys, "DOOR.SYS", {0, -1, 0, {}, {"Ann Smith", 10}, 65535, 0, 0, ""}},
        {&kDoorSys, "DOOR.SYS", {2, -1, 0, {}, {"J\xF6rg", 10}, 1, 1440, 3, ""}},
        {&kDorinfoDef, "DORINFO3.DEF", {2, -1, 0, {}, {"Ann Smith", 7}, 3, 45, 1, "Kelmo"}},
        {&kDorinfoDef, "DORINFOZ.DEF", {0, -1, 0, {}, {"Ann van  Dyk", 7}, 35, 0, 0, ""}},
        {&kDorinfoDef, "DORINFO1.DEF", {2, -1, 0, {}, {"Ann", 7}, 1, 2, 2, "B B S"}},
        {&kChainTxt, "CHAIN.TXT", {2, -1, 0, {"Annie", 2}, {"Ann Smith", 3}, {}, 45, 1, "K"}},
        {&kChainTxt, "CHAIN.TXT", {0, -1, 0, {"", 2}, {"Ann", 3}, {}, 0, 0, ""}},
    };
    for (const Case &c : cases) {
        const std::string text = c.format->write(c.record);
        // Reading back would succeed with bare LF too, so the CR LF endings need a check of their
        // own.
        EXPECT_NE(text.find("\r\n"), std::string::npos) << c.name;
        auto back = c.format->parse(text, c.name);
        ASSERT_TRUE(back.ok())
            << c.name << ": " << back.problem();
        EXPECT_EQ(*back, c.record) << c.name;
    }
}

// What door kits read as local (standard input and output) or as the
// caller's socket, and a rate that is never 0: kits take 0 as no caller.
TEST(DropFormats, WritersSayLocalAndTheSocketTheWayDoorKitsReadThem)
{
    // Three callers are told apart: local on descriptor 0, remote on socket 3, and remote with no
    // descriptor. In DOOR.SYS they become COM0:, COM0:SOCKET3 and COM1:.
    DropFile local = kAnn;
    local.comm_type = 0;
    local.handle = 0;
    DropFile socket = with_handle(kAnn, 3);
    DropFile unnamed = with_handle(kAnn, -1);
    struct Case { const DropFormat *format; const DropFile *record; std::vector<std::string> lines; };
    const Case cases[] = {
        {&kDoor32Sys, &local, {"0", "0", "38400"}},
        {&kDoor32Sys, &socket, {"2", "3", "38400"}},
        {&kDoorSys, &local, {"COM0:", "38400", "8", "3", "38400"}},
        {&kDoorSys, &socket, {"COM0:SOCKET3", "38400", "8", "3", "38400"}},
        {&kDoorSys, &unnamed, {"COM1:", "38400", "8", "3", "38400"}},
        {&kDorinfoDef, &local, {"kelmo-board", "SYSOP", "", "COM0", "38400 BAUD,N,8,1"}},
        {&kDorinfoDef, &socket, {"kelmo-board", "SYSOP", "", "COM1", "38400 BAUD,N,8,1"}},
    };
    for (const Case &c : cases) {
        DropFile record = *c.record;
        // Among the lines compared below, only the first line of DORINFO shows this name.
        record.bbs_name = "kelmo-board";
        const std::string text = c.format->write(record);
        // Only the opening lines are compared. If the text is shorter than expected, substr gives
        // what there is and the comparison fails.
        EXPECT_EQ(text.substr(0, joined(c.lines, "\r\n").size()), joined(c.lines, "\r\n"))
            << c.format->name << " comm " << record.comm_type << " handle " << record.handle;
    }
    for (const DropFile *record : {&local, &socket}) {
        std::vector<std::string> lines;
        std::istringstream text(kChainTxt.write(*record));
        // getline splits at the newline and leaves the carriage return, so the values expected
        // below end in \r.
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        // Stops the test before lines[30] could reach past the end.
        ASSERT_GE(lines.size(), 31u);
        EXPECT_EQ(lines[19], "38400\r") << "CHAIN.TXT line 20, comm " << record->comm_type;
        EXPECT_EQ(lines[20], record == &local ? "0\r" : "1\r") << "CHAIN.TXT line 21";
        EXPECT_EQ(lines[30], "38400\r") << "CHAIN.TXT line 31";
    }
}

TEST(DropFormats, AWriterKeepsAHostileNameOnItsLine)
{
    DropFile d = kAnn;
    // Written as it stands, this name would add lines of its own and an end-of-file mark that
    // hides all that follows.
    d.handle_name.text = "Ann\r\n0\n\x1a-1";
    // One file name serves all four formats; DORINFOn.DEF is the one here that reads its node from
    // it.
    for (const DropFormat *format : {&kDoor32Sys, &kDoorSys, &kDorinfoDef, &kChainTxt}) {
        auto back = format->parse(format->write(d), "DORINFO1.DEF");
        ASSERT_TRUE(back.ok()) << format->name;
        const DropFile &read = *back;
        if (read.handle_name.line != 0) {
            // Each control byte becomes one '?', so the name keeps its length. The literal is in
            // pieces because two question marks and a dash in a row can be read as a trigraph.
            EXPECT_EQ(read.handle_name.text, "Ann?" "?0?" "?-1") << format->name;
        }
        // In DOOR32.SYS and CHAIN.TXT the minutes stand below the handle name, so a line added by
        // the name would push another value into their place.
        EXPECT_EQ(read.minutes_left, 45) << format->name;
    }
}

TEST(DropFormats, TheFileNameTellsTheFormatInAnyCase)
{
    struct Case { const char *path; const DropFormat *format; };
    // Exactly one character may follow DORINFO, 1 to 9 or a letter, so 0, 10 and nothing at all
    // are refused. A path that ends in a slash has no file name to judge.
    const Case cases[] = {
        {"/bbs/node1/DOOR32.SYS", &kDoor32Sys}, {"door32.sys", &kDoor32Sys},
        {"/bbs/DOOR.SYS", &kDoorSys},           {"Door.Sys", &kDoorSys},
        {"DORINFO1.DEF", &kDorinfoDef},         {"/x/dorinfo9.def", &kDorinfoDef},
        {"DORINFOA.DEF", &kDorinfoDef},         {"dorinfoz.def", &kDorinfoDef},
        {"CHAIN.TXT", &kChainTxt},              {"/bbs/chain.txt", &kChainTxt},
        {"DORINFO0.DEF", nullptr},              {"DORINFO.DEF", nullptr},
        {"DORINFO10.DEF", nullptr},             {"DOOR32.SYS.bak", nullptr},
        {"/bbs/DOOR.SYS/", nullptr},            {"USERINFO.DAT", nullptr},
    };
    for (const Case &c : cases) EXPECT_EQ(drop_format_of(c.path), c.format) << c.path;
    TempDir dir;
    dir.write("dorinfo4.def", dorinfo_with({}));
    // No format is given here: it is found from the name in capitals, the file under its
    // small-letter name, and the node 4 from the digit.
    auto read = read_drop_file(dir.file("DORINFO4.DEF"));
    ASSERT_TRUE(read.ok()) << read.problem();
    EXPECT_EQ(read->node, 4);
    // No such file exists, yet the message is about the name, so the name is judged before the
    // file is looked for.
    EXPECT_EQ(read_drop_file(dir.file("USERS.BBS")).problem(),
              dir.file("USERS.BBS") + ": not a drop file name known here (give DOOR32.SYS, "
                                      "DOOR.SYS, DORINFOn.DEF, CHAIN.TXT or BBSDEV.DRP)");
}

TEST(Door32Socket, TellsAnOpenSocketFromOtherDescriptors)
{
    int sockets[2];
    int pipe_ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Copying a socket and closing the copy gives a number that was a socket a moment ago. Nothing
    // may open a descriptor between that close and the checks, or the number could be in use
    // again.
    const int closed = ::dup(sockets[1]);
    ASSERT_GE(closed, 0);
    ::close(closed);
    struct Case { const char *what; int fd; bool socket; };
    const Case cases[] = {
        {"socket", sockets[0], true}, {"its peer", sockets[1], true},
        {"pipe reading end", pipe_ends[0], false}, {"pipe writing end", pipe_ends[1], false},
        {"closed socket descriptor", closed, false}, {"no descriptor", -1, false},
    };
    for (const Case &c : cases) EXPECT_EQ(is_open_socket(c.fd), c.socket) << c.what;
    for (int fd : {sockets[0], sockets[1], pipe_ends[0], pipe_ends[1]}) ::close(fd);
}

}  // namespace
}  // namespace kelmo

namespace kelmo {
namespace {

// The sysop is told what each line of a file the board writes means.
TEST(DropFormats, EachLineTheWriterWritesHasAMeaning)
{
    for (const DropFormat *format : {&kDoor32Sys, &kDoorSys, &kDorinfoDef, &kChainTxt, &kBbsdevDrp}) {
        const std::string text = format->write(kAnn);
        // Each line must end in a newline, the last one too, for this to count them all. A line
        // added to a writer without a meaning beside it fails the comparison.
        const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        EXPECT_EQ(format->meanings.size(), lines) << format->name;
    }
}

}  // namespace
}  // namespace kelmo
