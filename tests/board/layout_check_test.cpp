#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/ini_store.h"
#include "board/sysop/layout_check.h"
#include "board/sysop/screen_height.h"
#include "tests/support/process.h"

namespace kelmo::test {
namespace {

using ::testing::HasSubstr;

// A copy of the sample board, its kit changed key by key.
struct Board {
    TempDir dir;
    Board() { copy_sample_board(dir); }
    LayoutCheckInput input() const { return {dir.path(), dir.path(), KELMO_MODULE_DIR}; }
    std::string kit() const { return dir.file("ZUL!KIT.INI"); }

    void set(const std::string &key, const std::string &value) const { ini_write(kit(), key, value); }
    void append_line(const std::string &line) const
    {
        dir.write("ZUL!KIT.INI", dir.read("ZUL!KIT.INI") + line + "\n");
    }
    void remove(const std::string &key) const
    {
        std::istringstream lines(dir.read("ZUL!KIT.INI"));
        std::string kept;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(key + "=", 0) != 0) kept += line + "\n";
        dir.write("ZUL!KIT.INI", kept);
    }
};

std::string joined(const std::vector<std::string> &lines)
{
    std::string out;
    for (const std::string &line : lines) out += "\n  " + line;
    return out;
}

void replace_all(std::string &text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Each expected text is found in its own problem line, in order, and there
// are no other lines.
void expect_problems(const std::vector<std::string> &problems,
                     const std::vector<std::string> &expected, const std::string &what)
{
    ASSERT_EQ(problems.size(), expected.size()) << what << joined(problems);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_THAT(problems[i], HasSubstr(expected[i])) << what << joined(problems);
}

TEST(LayoutCheck, TheSampleBoardIsClean)
{
    Board board;
    expect_problems(check_layout(board.input()), {}, "sample board");
}

TEST(LayoutCheck, NamesTheKeyOfEachBrokenSetting)
{
    struct Change {
        std::string key;  // "": value is a hand-written line to append
        std::optional<std::string> value;  // nothing: the key's line goes
    };
    struct Case {
        std::vector<Change> changes;
        std::vector<std::string> expected;
    };
    const std::string forty(40, 's'), sixty(60, 'x'), long_text(120, 'x');
    // Whole lines after "ZUL!KIT.INI: "; {dir} is the board, {modules} the
    // modules directory.
    const std::vector<Case> cases = {
        {{{"CurY4", {}}}, {"CurY4 is missing; the modules read it as 0"}},
        {{{"Do2", {}}}, {"Do2 is missing; the modules read it as an empty text"}},
        {{{"color", {}}}, {"color is missing; the modules read it as 0"}},
        {{{"color", {}}, {"COLOR", "11"}}, {}},
        {{{"CurX1", {}}, {"", "  curx1 =24"}}, {}},
        {{{"CurX3", "85"}},
         {"CurX3=85 is outside columns 1 to 79; Line3 would be painted wherever the cursor "
          "happens to stand"}},
        {{{"CurY2", "25"}},
         {"CurY2=25 is outside rows 1 to 24; Line2 would be painted wherever the cursor "
          "happens to stand"}},
        {{{"CurX1", "0"}}, {"CurX1=0 is outside columns 1 to 79"}},
        {{{"TagX1", "80"}}, {"TagX1=80 is outside columns 1 to 79"}},
        {{{"TagY5", "-1"}}, {"TagY5=-1 is outside rows 1 to 24"}},
        {{{"Lx", "0"}}, {"Lx=0 is outside columns 1 to 79"}},
        {{{"Ly", "25"}}, {"Ly=25 is outside rows 1 to 24"}},
        {{{"Line2", ""}, {"CurX2", "99"}}, {}},
        {{{"TagX2", "25"}},
         {"Line2 at CurX2/CurY2 and the tag mark at TagX2/TagY2 overlap on row 11, columns 25 "
          "to 25"}},
        {{{"CurY3", "11"}},
         {"Line2 at CurX2/CurY2 and Line3 at CurX3/CurY3 overlap on row 11, columns 24 to 50"}},
        {{{"TagY3", "11"}},
         {"the tag mark at TagX2/TagY2 and the tag mark at TagX3/TagY3 overlap on row 11, "
          "columns 20 to 20"}},
        {{{"Ly", "9"}},
         {"Line1 at CurX1/CurY1 and the status line at Lx/Ly overlap on row 9, columns 24 to 50",
          "the tag mark at TagX1/TagY1 and the status line at Lx/Ly overlap on row 9, columns 20 "
          "to 20"}},
        {{{"Lx", "51"}, {"Ly", "17"}},
         {"SLine1 at Lx=51 is 36 characters long and runs to column 86, past the last column, "
          "80"}},
        {{{"Line1", sixty}},
         {"Line1 at CurX1=24 is 60 characters long and runs to column 83, past the last column, "
          "80"}},
        {{{"Line1", long_text}},
         {"Line1 at CurX1=24 is 99 characters long and runs to column 122, past the last "
          "column, 80"}},
        {{{"Lx", "50"}},
         {"SLine1 at Lx=50 is 36 characters long and runs to column 85, past the last column, "
          "80"}},
        {{{"TagChar", "***"}, {"TagX4", "79"}},
         {"TagChar at TagX4=79 is 3 characters long and runs to column 81, past the last column, "
          "80"}},
        {{{"SLine3", "Enter stores your choice"}},
         {"SLine3 is 24 characters, shorter than SLine1 (36): pad SLine3 with 12 blanks, or the "
          "end of SLine1 stays on the screen after it"}},
        {{{"SLine4", ""}}, {}},
        {{{"SLine2", forty}},
         {"SLine1 is 36 characters, shorter than SLine2 (40): pad SLine1 with 4 blanks, or the "
          "end of SLine2 stays on the screen after it",
          "SLine3 is 36 characters, shorter than SLine2 (40): pad SLine3 with 4 blanks, or the "
          "end of SLine2 stays on the screen after it",
          "SLine4 is 36 characters, shorter than SLine2 (40): pad SLine4 with 4 blanks, or the "
          "end of SLine2 stays on the screen after it",
          "SLine5 is 36 characters, shorter than SLine2 (40): pad SLine5 with 4 blanks, or the "
          "end of SLine2 stays on the screen after it"}},
        {{{"SLine2", forty}, {"Lx", "50"}},
         {"SLine2 at Lx=50 is 40 characters long and runs to column 89, past the last column, 80",
          "SLine1 is 36 characters, shorter than SLine2 (40): pad SLine1 with 4 blanks, or the "
          "end of SLine2 stays on the screen after it",
          "SLine3 is 36 characters, shorter than SLine2 (40): pad SLine3 with 4 blanks, or the "
          "end of SLine2 stays on the screen after it",
          "SLine4 is 36 characters, shorter than SLine2 (40): pad SLine4 with 4 blanks, or the "
          "end of SLine2 stays on the screen after it",
          "SLine5 is 36 characters, shorter than SLine2 (40): pad SLine5 with 4 blanks, or the "
          "end of SLine2 stays on the screen after it"}},
        {{{"ColTag", "16"}}, {"ColTag=16 is no colour (0 to 15); the colour in force would stay"}},
        {{{"ColNotTag", "-1"}},
         {"ColNotTag=-1 is no colour (0 to 15); the colour in force would stay"}},
        {{{"TagColor", "20"}},
         {"TagColor=20 is no colour (0 to 15); the colour in force would stay"}},
        {{{"color", "99"}}, {"color=99 is no colour (0 to 15); the colour in force would stay"}},
        {{{"ColTag", "0"}},
         {"ColTag=0 is black and cannot be seen on the black room drawn for it"}},
        {{{"Delay", "0"}},
         {"Delay=0 is below 1; it works as 1, about a millisecond between status texts"}},
        {{{"Delay", "-5"}},
         {"Delay=-5 is below 1; it works as 1, about a millisecond between status texts"}},
        {{{"Delay", " 1500 "}}, {}},
        {{{"Delay", "+1500"}}, {}},
        {{{"Delay", ""}},
         {"Delay is empty and is read as 0",
          "Delay=0 is below 1; it works as 1, about a millisecond between status texts"}},
        {{{"CurX1", "24px"}},
         {"CurX1=24px is read as 24; write a whole number from -32768 to 32767"}},
        {{{"CurY1", "99999"}},
         {"CurY1=99999 is read as 32767; write a whole number from -32768 to 32767",
          "CurY1=32767 is outside rows 1 to 24; Line1 would be painted wherever the cursor "
          "happens to stand"}},
        {{{"Funct2", "7"}}, {"Funct2=7 is no menu function; they are 0, 1, 2, 3, 4 and 5"}},
        {{{"Funct2", "-1"}}, {"Funct2=-1 is no menu function; they are 0, 1, 2, 3, 4 and 5"}},
        {{{"Funct1", "0"}}, {}},
        {{{"Do3", "NOPE.ANS"}},
         {"Do3 names the screen file \"NOPE.ANS\", which is not in {dir} (Funct3=1 shows it)"}},
        {{{"Do3", "NEWS.ANS "}},
         {"Do3 names the screen file \"NEWS.ANS \", which is not in {dir} (Funct3=1 shows it)"}},
        {{{"Do3", "news.ans"}}, {}},
        {{{"Do3", "../NEWS.ANS"}},
         {"Do3 names \"../NEWS.ANS\", which is no plain file name: the host refuses a directory "
          "part (Funct3=1)"}},
        {{{"Do3", ""}}, {"Do3 is empty, but Funct3=1 needs the name of a screen file"}},
        {{{"Funct5", "4"}},
         {"Do5 names the module \"Thanks for calling. Goodbye!\", which is not in {modules} (no "
          "\"Thanks for calling. Goodbye!.so\" there; Funct5=4 runs it)"}},
        {{{"Funct5", "4"}, {"Do5", "KELMORUN"}}, {}},
        {{{"Funct5", "4"}, {"Do5", "../kelmorun"}},
         {"Do5 names the module \"../kelmorun\", which is not in {modules} (no "
          "\"../kelmorun.so\" there; Funct5=4 runs it)"}},
    };
    for (const Case &c : cases) {
        Board board;
        std::string what;
        for (const Change &change : c.changes) {
            what += change.key + (change.value ? "=" + *change.value : " removed") + "; ";
            if (change.key.empty())
                board.append_line(*change.value);
            else if (change.value)
                board.set(change.key, *change.value);
            else
                board.remove(change.key);
        }
        std::vector<std::string> expected;
        for (std::string line : c.expected) {
            replace_all(line, "{dir}", board.dir.path());
            replace_all(line, "{modules}", KELMO_MODULE_DIR);
            expected.push_back("ZUL!KIT.INI: " + line);
        }
        EXPECT_EQ(check_layout(board.input()), expected) << what;
    }
}

TEST(LayoutCheck, ChecksTheDoorsFileAndTheDoorsTheItemsName)
{
    struct Case {
        std::string doors_ini;  // the sample's door and these lines
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"game.command=/bin/true %u\ngame.minutes=0.5\ngame.nodes=3\ngame.io=socket\n", {}},
        {"game.comand=/bin/true\n",
         {"DOORS.INI: \"game.comand\" is no door setting; they are NAME.command, .drop, .io, .charset, "
          ".minutes, .nodes and .dir, or NAME.connect and its .secret, .client_user, .server_user, "
          ".terminal and .user_order"}},
        {"nodot=1\n", {"DOORS.INI: \"nodot\" is no door setting"}},
        {"game.drop=door32\n", {"DOORS.INI: no game.command in {dir}/DOORS.INI"}},
        // Each format by its word or by the file a door is given, in any case.
        {"a.command=/bin/true\na.drop=DOOR32.sys\nb.command=/bin/true\nb.drop=Dorinfo1.DEF\n"
         "c.command=/bin/true\nc.drop=door.sys\nd.command=/bin/true\nd.drop=CHAIN.TXT\n"
         "e.command=/bin/true\ne.drop=none\n",
         {}},
        {"game.command=/bin/true\ngame.drop=door33\n",
         {"DOORS.INI: game.drop=\"door33\" is no drop file; door32, door.sys, dorinfo1.def, chain.txt, bbsdev.drp, door.sys-com1 or none"}},
        {"game.command=/bin/true\ngame.minutes=0\n", {"DOORS.INI: game.minutes=\"0\" is no number of minutes"}},
        {"game.command=/bin/true\ngame.nodes=two\n", {"DOORS.INI: game.nodes=\"two\" is no whole number"}},
        {"game.command=/bin/true\ngame.charset=latin1\n", {"DOORS.INI: game.charset=\"latin1\" is neither"}},
        {"game.command=/bin/true '%u\n", {"DOORS.INI: game.command: the command a quote (') is not closed"}},
        {"game.command=/bin/true %q\n", {"DOORS.INI: game.command: the command %q stands for nothing"}},
        {"game.command=games/missing\n",
         {"DOORS.INI: game.command: the command's program: \"{dir}/games/missing\" is not there"}},
        {"game.command=./KELMO.ANS\n",
         {"DOORS.INI: game.command: the command's program: \"{dir}/./KELMO.ANS\" is not executable"}},
        {"game.command=no-such-door-anywhere\n",
         {"DOORS.INI: game.command: the command's program: no program \"no-such-door-anywhere\""}},
        {"game.command=/bin/true\ngame.dir=nowhere\n", {"DOORS.INI: game.dir: \"{dir}/nowhere\" is no directory"}},
        {"game.connect=rlogin://127.0.0.1:513\ngame.terminal=xtrn=LORD\n", {}},
        {"game.connect=telnet://[::1]:23\n", {}},
        {"game.connect=rlogin://127.0.0.1\n", {"DOORS.INI: game.connect=\"rlogin://127.0.0.1\" names no HOST:PORT"}},
        {"game.connect=telnet://h:99999\n", {"DOORS.INI: game.connect=\"telnet://h:99999\" has no port from 1 to 65535"}},
        {"game.connect=rlogin://h:513\ngame.client_user=%p\n",
         {"DOORS.INI: game.client_user: %p names the password, but the door has no secret file"}},
        {"game.connect=rlogin://h:513\ngame.secret=KELMO.ANS\n",
         {"DOORS.INI: game.secret: the secret \"{dir}/KELMO.ANS\" may be read by others"}},
        {"game.connect=rlogin://h:513\ngame.user_order=password\n",
         {"DOORS.INI: game.user_order=\"password\" is neither client,server nor server,client"}},
        {"game.secret=x\n", {"DOORS.INI: no game.connect in {dir}/DOORS.INI for its server settings"}},
        {"game.command=/bin/sh -c '/bin/true --user %u'\n",
         {"DOORS.INI: game.command: %u inside the code a shell runs (-c): a caller's name there would be "
          "run as commands"}},
        {"game.command=env /bin/sh -c '/bin/true %f %n'\n",
         {"DOORS.INI: game.command: %f %n inside the code a shell runs (-c): give it to the shell as an argument"}},
        {"game.command=/bin/sh -c '/bin/true --user \"$1\"' sh %u\n", {}},
    };
    for (const Case &c : cases) {
        Board board;
        board.dir.write("DOORS.INI", board.dir.read("DOORS.INI") + c.doors_ini);
        std::vector<std::string> expected;
        for (std::string line : c.expected) {
            replace_all(line, "{dir}", board.dir.path());
            expected.push_back(line);
        }
        expect_problems(check_layout(board.input()), expected, c.doors_ini);
    }

    // An item that runs a door DOORS.INI does not set, or with no DOORS.INI.
    for (const bool file : {true, false}) {
        Board board;
        board.set("Do4", "nosuch");
        if (!file) std::filesystem::remove(board.dir.file("DOORS.INI"));
        expect_problems(check_layout(board.input()),
                        {"ZUL!KIT.INI: Do4 names the door \"nosuch\", which DOORS.INI in " + board.dir.path() +
                         " does not set (no \"nosuch.command\"; Funct4=5 runs it)"},
                        "Do4=nosuch");
    }
}

TEST(LayoutCheck, AMissingKitIsOneProblem)
{
    Board board;
    std::filesystem::remove(board.kit());
    expect_problems(check_layout(board.input()), {"ZUL!KIT.INI: not found in " + board.dir.path()},
                    "no kit");
}

std::string repeated(const std::string &piece, int count)
{
    std::string out;
    for (int n = 0; n < count; ++n) out += piece;
    return out;
}

std::string lines_of_x(int count) { return repeated("x\r\n", count); }

TEST(LayoutCheck, TheChoiceScreenFileMustBeThereAndFitTwentyFourRows)
{
    struct Case {
        std::string name;
        std::optional<std::string> bytes;  // nothing: no such file
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"KELMO.ANS", {}, {"KELMO.ANS: not found in "}},
        {"kelmo.ans", "\x1b[2J\x1b[10;10Hhello", {}},
        {"KELMO.ANS", lines_of_x(24), {}},
        {"KELMO.ANS", lines_of_x(25), {"KELMO.ANS: draws on 25 rows; it must fit rows 1 to 24"}},
        {"KELMO.ANS", "\x1b[30;1Hx", {"KELMO.ANS: draws on 30 rows"}},
        {"KELMO.ANS", lines_of_x(24) + "\x1a" + lines_of_x(10), {}},
    };
    for (const Case &c : cases) {
        Board board;
        std::filesystem::remove(board.dir.file("KELMO.ANS"));
        if (c.bytes) board.dir.write(c.name, *c.bytes);
        expect_problems(check_layout(board.input()), c.expected, c.name + " " +
                        testing::PrintToString(c.bytes));
    }
}

TEST(ScreenHeight, CountsTheLowestRowDrawnOnAnEightyColumnTerminal)
{
    struct Case {
        std::string bytes;
        int rows;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"\x1b[0m\x1b[2J\x1b[1;1H", 0},
        {"\r\n\r\n", 0},
        {"x", 1},
        {"x\r\n", 1},
        {"\r\n\r\nx", 3},
        {"x\ny", 2},
        {std::string(80, 'a'), 1},
        {std::string(81, 'a'), 2},
        {std::string(80, 'a') + "\r\nb", 2},
        {repeated("\xc3\xa9", 40) + "x", 2},
        {"\x1b[24;1Hx", 24},
        {"\x1b[24;80Hx\r\n", 24},
        {"\x1b[25;1Hx", 25},
        {"\x1b[5Bx", 6},
        {"\x1b[10;1H\x1b[3Ax", 7},
        {"\x1b[24;62H\x1b[1;34;44m kelmo \x1b[0m\x1b[23;1H", 24},
        {"\x9b" "30Bx", 1},
        {lines_of_x(600), 600},
    };
    for (const Case &c : cases) {
        ScreenHeight whole;
        whole.feed(c.bytes);
        EXPECT_EQ(whole.rows(), c.rows) << testing::PrintToString(c.bytes);
        ScreenHeight split;
        for (char byte : c.bytes) split.feed(std::string_view(&byte, 1));
        EXPECT_EQ(split.rows(), c.rows) << "byte by byte: " << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace kelmo::test
