#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <string>
#include <vector>

#include "board/door32.h"
#include "tests/support/process.h"

namespace kelmo {

void PrintTo(const DropFile &d, std::ostream *os)
{
    *os << "{" << d.comm_type << ", " << d.handle << ", " << d.baud << ", \"" << d.bbs_name
        << "\", " << d.user_number << ", \"" << d.real_name << "\", \"" << d.handle_name
        << "\", " << d.security_level << ", " << d.minutes_left << ", " << d.emulation << ", "
        << d.node << "}";
}

namespace {

using namespace std::string_literals;
using test::TempDir;

const std::vector<std::string> kAnnLines = {
    "2", "5", "38400", "Kelmo Board", "17", "Ann Smith", "Annie", "50", "45", "1", "3"};
const DropFile kAnn{2, 5, 38400, "Kelmo Board", 17, "Ann Smith", "Annie", 50, 45, 1, 3};

std::string joined(const std::vector<std::string> &lines, const std::string &ending = "\n")
{
    std::string text;
    for (const std::string &line : lines) text += line + ending;
    return text;
}

std::vector<std::string> first_lines(size_t count)
{
    return {kAnnLines.begin(), kAnnLines.begin() + static_cast<long>(count)};
}

std::string ann_with(int line, const std::string &value)
{
    std::vector<std::string> lines = kAnnLines;
    lines[line - 1] = value;
    return joined(lines);
}

TEST(Door32, ReadsWhatBoardPackagesWrite)
{
    struct Case { const char *what; std::string text; DropFile expected; };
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
        {"local without a handle", "0\n\n0\nKelmo Board\n1\nSysop\n\n255\n1440\n0\n1\n",
         {0, -1, 0, "Kelmo Board", 1, "Sysop", "", 255, 1440, 0, 1}},
        {"local with a handle", "0\n0\n0\n\n0\n\nsysop\n0\n0\n0\n1\n",
         {0, 0, 0, "", 0, "", "sysop", 0, 0, 0, 1}},
        {"limits and leading zeros",
         "2\n2147483647\n2147483647\nB\n2147483647\nR\nH\n2147483647\n0\n255\n065535\n",
         {2, 2147483647, 2147483647, "B", 2147483647, "R", "H", 2147483647, 0, 255, 65535}},
        {"names kept as written", ann_with(6, " J\xF6rg  van Dyk "),
         {2, 5, 38400, "Kelmo Board", 17, "J\xF6rg  van Dyk", "Annie", 50, 45, 1, 3}},
    };
    for (const Case &c : cases) {
        auto parsed = parse_door32(c.text, "DOOR32.SYS");
        ASSERT_TRUE(std::holds_alternative<DropFile>(parsed))
            << c.what << ": " << std::get<std::string>(parsed);
        EXPECT_EQ(std::get<DropFile>(parsed), c.expected) << c.what;
    }
}

TEST(Door32, BadValueNamesItsLineAndShowsTheValueSafely)
{
    struct Case { int line; std::string value; std::string message; };
    const std::string any = "0..2147483647";
    const Case cases[] = {
        {1, "1", "serial connections are not served; give a telnet (2) or local (0) connection"},
        {1, "3", R"(the comm type "3" is not 0 (local), 1 (serial) or 2 (telnet))"},
        {1, "", R"(the comm type "" is not 0 (local), 1 (serial) or 2 (telnet))"},
        {1, "telnet", R"(the comm type "telnet" is not 0 (local), 1 (serial) or 2 (telnet))"},
        {2, "x", R"(the comm handle "x" is not a number)"},
        {2, "",
         "the comm handle is empty; a telnet connection needs the caller's descriptor number"},
        {2, "-1", R"(the comm handle "-1" is out of range )" + any},
        {2, "2147483648", R"(the comm handle "2147483648" is out of range )" + any},
        {2, "99999999999999999999",
         R"(the comm handle "99999999999999999999" is out of range )" + any},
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
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.value;
        EXPECT_EQ(std::get<std::string>(parsed),
                  "/bbs/node1/DOOR32.SYS line " + std::to_string(c.line) + ": " + c.message);
    }
}

TEST(Door32, ShortOrOtherwiseBadFilesNameTheLine)
{
    struct Case { std::string text; std::string message; };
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
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.message;
        EXPECT_EQ(std::get<std::string>(parsed), "door32.sys " + c.message);
    }
}

std::string read_error(const std::string &path)
{
    auto read = read_door32(path);
    if (std::holds_alternative<DropFile>(read)) return "read, not refused";
    return std::get<std::string>(read);
}

TEST(Door32File, FindsTheFileWhateverTheCaseOfItsName)
{
    struct Case { std::vector<std::string> written; std::string asked; int node_read; };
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
        auto read = read_door32(dir.file(c.asked));
        ASSERT_TRUE(std::holds_alternative<DropFile>(read))
            << c.asked << ": " << std::get<std::string>(read);
        EXPECT_EQ(std::get<DropFile>(read).node, c.node_read) << c.asked;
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
    auto found = read_door32("DOOR32.SYS");
    const std::string missing = read_error("DORINFO1.DEF");
    std::filesystem::current_path(was);
    ASSERT_TRUE(std::holds_alternative<DropFile>(found)) << std::get<std::string>(found);
    EXPECT_EQ(std::get<DropFile>(found), kAnn);
    EXPECT_EQ(missing, "DORINFO1.DEF: cannot read: No such file or directory");
}

TEST(Door32File, MissingFileOrDirectory)
{
    TempDir dir;
    dir.write("door32.sys.bak", joined(kAnnLines));
    for (const std::string &path : {dir.file("DOOR32.SYS"), dir.file("node1/DOOR32.SYS")})
        EXPECT_EQ(read_error(path), path + ": cannot read: No such file or directory");
}

TEST(Door32File, RefusesWhatIsNotARegularFileWithoutBlocking)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("door32.sys").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("DOOR32.DIR"));
    struct Case { std::string path; std::string message; };
    const Case cases[] = {
        {dir.file("DOOR32.SYS"), dir.file("door32.sys") + ": not a regular file (a FIFO)"},
        {dir.file("DOOR32.DIR"), dir.file("DOOR32.DIR") + ": not a regular file (a directory)"},
        {"/dev/null", "/dev/null: not a regular file (a character device)"},
    };
    for (const Case &c : cases) {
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
    const std::string padded = text + std::string(kDoor32MaxBytes - text.size(), '\n');
    TempDir dir;
    dir.write("ok.sys", padded);
    dir.write("big.sys", padded + "\n");
    auto ok = read_door32(dir.file("ok.sys"));
    ASSERT_TRUE(std::holds_alternative<DropFile>(ok)) << std::get<std::string>(ok);
    EXPECT_EQ(std::get<DropFile>(ok), kAnn);
    EXPECT_EQ(read_error(dir.file("big.sys")),
              dir.file("big.sys") + ": too large for a drop file (over 65536 bytes)");
}

TEST(Door32Socket, TellsAnOpenSocketFromOtherDescriptors)
{
    int sockets[2];
    int pipe_ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ASSERT_EQ(::pipe(pipe_ends), 0);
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
