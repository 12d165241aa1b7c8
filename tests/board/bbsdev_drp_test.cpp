// BBSDEV.DRP read strictly and written as the format's producers write it:
// the lines a door can use taken, what the format forbids refused with the
// line named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/drop_files/drop_file.h"

namespace kelmo {
namespace {

using namespace std::string_literals;

// The format's own socket example.
const std::vector<std::string> kExample = {
    "1.0", "socket", "5", "Gus", "550e8400-e29b-41d4-a716-446655440000", "132", "50", "Y", "N", "1.332",
    "2026-08-29T20:00:00Z", "UTF-8", "en-US", "Synchronet 3.21", "The Board", "Sysop", "90", "7", "Y"};

// Each line gets the ending, the last one too, so the 19 entries of kExample become 19 finished
// lines. The second argument lets a case swap CR LF for bare line feeds.
std::string joined(const std::vector<std::string> &lines, const std::string &ending = "\r\n")
{
    std::string text;
    for (const std::string &line : lines) text += line + ending;
    return text;
}

std::string example_with(int line, const std::string &value)
{
    std::vector<std::string> lines = kExample;
    lines[line - 1] = value;
    return joined(lines);
}

// The path is the one refusals begin with; the refusal test below expects it in front of each
// message.
DropRead parse(const std::string &text) { return kBbsdevDrp.parse(text, "/n/BBSDEV.DRP"); }

TEST(BbsdevDrp, TakesTheCallerTheirTerminalAndTheLogOffTime)
{
    auto read = parse(joined(kExample));
    ASSERT_TRUE(read.ok()) << read.problem();
    EXPECT_EQ(read->comm_type, 2);
    EXPECT_EQ(read->handle, 5);
    // Lines are remembered counted from one: the descriptor "5" is the third entry of kExample.
    EXPECT_EQ(read->handle_line, 3);
    EXPECT_EQ(read->caller(false).text, "Gus");
    EXPECT_EQ(read->caller(true).text, "Gus");  // no real name in the format
    EXPECT_EQ(read->caller(false).line, 4);
    EXPECT_EQ(read->node, 7);
    EXPECT_EQ(read->columns, 132);
    EXPECT_EQ(read->rows, 50);
    EXPECT_EQ(read->emulation, 1);
    EXPECT_EQ(read->charset, "UTF-8");
    EXPECT_EQ(read->logoff, 1788033600);  // 2026-08-29 20:00:00 UTC
    EXPECT_EQ(read->bbs_name, "The Board");
}

TEST(BbsdevDrp, AcceptsWhatTheFormatAllows)
{
    // A handle of -1 means the caller has no descriptor, which differs from the valid descriptor
    // 0. The last field only tells whether a log-off time is expected, not which.
    struct Case { const char *what; std::string text; int comm; int handle; std::string charset; bool logoff; };
    // Twenty lines under version 1.7 are taken with the last one ignored. The same number under
    // 1.0 is refused in the next test, so the version decides whether extra lines are allowed.
    std::vector<std::string> newer = kExample;
    newer[0] = "1.7";
    newer.push_back("a line of 1.7");
    const Case cases[] = {
        {"the example", joined(kExample), 2, 5, "UTF-8", true},
        {"bare line feeds", joined(kExample, "\n"), 2, 5, "UTF-8", true},
        {"a later minor version's extra line", joined(newer), 2, 5, "UTF-8", true},
        {"socket 0 is a descriptor", example_with(3, "0"), 2, 0, "UTF-8", true},
        {"stdio", joined({"1.0", "stdio", "", "Gus", "k", "80", "25", "Y", "N", "", "", "IBM437", "de",
                          "b", "B", "S", "sysop", "1", "N"}), 0, -1, "IBM437", false},
        {"local", example_with(2, "local").replace(example_with(2, "local").find("local\r\n5"), 8, "local\r\n"),
         0, -1, "UTF-8", true},
        {"charset aliases", example_with(12, "cp437"), 2, 5, "IBM437", true},
        {"charset in any case", example_with(12, "utf-8"), 2, 5, "UTF-8", true},
    };
    for (const Case &c : cases) {
        auto read = parse(c.text);
        // An assertion, since the checks below reach into the result; the first refused case ends
        // the whole test.
        ASSERT_TRUE(read.ok()) << c.what << ": " << read.problem();
        EXPECT_EQ(read->comm_type, c.comm) << c.what;
        EXPECT_EQ(read->handle, c.handle) << c.what;
        EXPECT_EQ(read->charset, c.charset) << c.what;
        EXPECT_EQ(read->logoff.has_value(), c.logoff) << c.what;
    }
}

TEST(BbsdevDrp, RefusesWhatAConsumerMustRefuseNamingTheLine)
{
    // The message leaves out the path, which the loop below puts in front.
    struct Case { std::string text; std::string message; };
    std::vector<std::string> extra = kExample;
    extra.push_back("more");
    const std::string bom = "\xEF\xBB\xBF";
    std::vector<std::string> two_faults = kExample;  // the first read is told
    two_faults[5] = "0";
    two_faults[11] = "KOI8-R";
    const Case cases[] = {
        {example_with(1, "2.0"), R"(line 1: version "2.0" is not served here; version 1.x is)"},
        {example_with(1, "1"), R"(line 1: the version "1" is not MAJOR.MINOR)"},
        {example_with(1, "1.01"), R"(line 1: the version "1.01" is not MAJOR.MINOR)"},
        {joined(extra), "line 20: version 1.0 has 19 lines; this file has 20"},
        {bom + joined(kExample), "line 1: the file starts with a byte-order mark, which BBSDEV.DRP forbids"},
        {example_with(4, "G\xFCs"), R"(line 4: not UTF-8 (\xFC))"},
        {example_with(4, "G\xC0\xAFs"), R"(line 4: not UTF-8 (\xC0))"},
        {example_with(4, "Gus\rEve"), "line 4: a carriage return without a line feed"},
        {example_with(4, "G\x1bs"), R"(line 4: a control byte \x1B)"},
        {example_with(4, "\tGus"), R"(line 4: a control byte \x09)"},
        {joined({kExample.begin(), kExample.begin() + 12}), "line 13: missing (the file has 12 lines)"},
        {"", "line 1: missing (the file is empty)"},
        {example_with(2, "serial"), "line 2: a serial connection is not served here; give stdio or socket"},
        {example_with(2, "fossil"), "line 2: a fossil connection is not served here; give stdio or socket"},
        {example_with(2, "telnet"), R"(line 2: the connection "telnet" is not local, stdio, socket, serial, winserial, uart or fossil)"},
        {example_with(2, "Socket"), R"(line 2: the connection "Socket" is not local, stdio, socket, serial, winserial, uart or fossil)"},
        {example_with(2, "stdio"), R"(line 3: a stdio connection takes no parameter, not "5")"},
        {example_with(3, ""), "line 3: the socket descriptor is empty"},
        {example_with(3, "-1"), R"(line 3: the socket descriptor "-1" is out of range 0..2147483647)"},
        {example_with(4, ""), "line 4: the user alias is empty"},
        {example_with(5, ""), "line 5: the user key is empty"},
        {example_with(6, "0"), R"(line 6: the screen width "0" is out of range 1..65535)"},
        {example_with(7, "65536"), R"(line 7: the screen height "65536" is out of range 1..65535)"},
        {example_with(8, "y"), R"(line 8: the ANSI answer "y" is not Y or N)"},
        {example_with(11, "2026-08-29T20:00:00+01:00"), R"(line 11: the log-off time "2026-08-29T20:00:00+01:00" is not YYYY-MM-DDTHH:MM:SSZ)"},
        {example_with(11, "2026-08-29 20:00:00Z"), R"(line 11: the log-off time "2026-08-29 20:00:00Z" is not YYYY-MM-DDTHH:MM:SSZ)"},
        {example_with(11, "2026-02-29T20:00:00Z"), R"(line 11: the log-off time "2026-02-29T20:00:00Z" is not YYYY-MM-DDTHH:MM:SSZ)"},
        {example_with(11, "2026-08-29T20:00:00.5Z"), R"(line 11: the log-off time "2026-08-29T20:00:00.5Z" is not YYYY-MM-DDTHH:MM:SSZ)"},
        {example_with(12, ""), "line 12: the character set is empty"},
        {example_with(12, "KOI8-R"), R"(line 12: the character set "KOI8-R" is not served here; IBM437 or UTF-8 is)"},
        {example_with(13, "en_US"), R"(line 13: the language "en_US" is not a BCP 47 tag such as en-US)"},
        {example_with(13, ""), R"(line 13: the language "" is not a BCP 47 tag such as en-US)"},
        {example_with(17, "operator"), R"(line 17: the access level "operator" is not sysop, cosysop or a number)"},
        {example_with(18, "-1"), R"(line 18: the node number "-1" is out of range 1..65535)"},
        {example_with(19, ""), R"(line 19: the local display answer "" is not Y or N)"},
        {joined(two_faults), R"(line 6: the screen width "0" is out of range 1..65535)"},
    };
    for (const Case &c : cases) {
        auto read = parse(c.text);
        ASSERT_FALSE(read.ok()) << c.message;
        // The whole text is compared, so any change to the reader's wording has to be made in this
        // table too.
        EXPECT_EQ(read.problem(), "/n/BBSDEV.DRP " + c.message);
    }
}

TEST(BbsdevDrp, TheWriterWritesNineteenLinesItsReaderTakesBack)
{
    DropFile d;
    d.comm_type = 2;
    d.handle = 3;
    // The o with its two dots is the UTF-8 pair C3 B6, which has to come through the writer
    // unchanged.
    d.handle_name = {"J\xC3\xB6rg", 1};
    d.real_name = d.handle_name;
    d.node = 4;
    d.emulation = 1;
    d.bbs_name = "kelmo";
    d.columns = 100;
    d.rows = 30;
    d.charset = "UTF-8";
    d.logoff = 1788033600;
    const std::string text = kBbsdevDrp.write(d);
    EXPECT_EQ(text, "1.0\r\nsocket\r\n3\r\nJ\xC3\xB6rg\r\nJ\xC3\xB6rg\r\n100\r\n30\r\nY\r\nN\r\n\r\n"
                    "2026-08-29T20:00:00Z\r\nUTF-8\r\nen-US\r\nkelmo bbs-host\r\nkelmo\r\nSysop\r\n0\r\n4\r\nN\r\n");
    // The written text goes through the same strict reader, so a line the reader would refuse
    // fails here even if the text above were changed to match it.
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << back.problem();
    EXPECT_EQ(back->handle, 3);
    EXPECT_EQ(back->logoff, d.logoff);
    // A caller on standard input and output, no limit, a name that is no
    // UTF-8 and no window told: still a file the format allows.
    DropFile pty;
    pty.handle_name = {"G\xFCs", 1};
    pty.charset = "IBM437";
    back = parse(kBbsdevDrp.write(pty));
    ASSERT_TRUE(back.ok()) << back.problem();
    EXPECT_EQ(back->comm_type, 0);
    EXPECT_EQ(back->handle_name.text, "G?s");
    EXPECT_EQ(back->columns, 80);
    EXPECT_EQ(back->charset, "IBM437");
    EXPECT_FALSE(back->logoff);
}

TEST(BbsdevDrp, IsToldByItsNameInAnyCase)
{
    // The address is compared, so it must be this very format object. The directory in front plays
    // no part, but the file name has to match to its end: a further ".old" gives no format.
    EXPECT_EQ(drop_format_of("/bbs/node1/BBSDEV.DRP"), &kBbsdevDrp);
    EXPECT_EQ(drop_format_of("bbsdev.drp"), &kBbsdevDrp);
    EXPECT_EQ(drop_format_of("BBSDEV.DRP.old"), nullptr);
}

}  // namespace
}  // namespace kelmo
