// The first lines of a door's standard error as the log shows them: a few
// lines, each cut short, shown safely, however the bytes arrive.
#include <gtest/gtest.h>

#include <string>

#include "board/doors/stderr_head.h"

namespace kelmo {
namespace {

TEST(StderrHead, KeepsTheFirstLinesBoundedAndQuoted)
{
    const std::string long_line(200, 'x');
    struct Case { const char *what; std::string written; std::string logged; };
    const Case cases[] = {
        {"nothing", "", ""},
        {"an unended line", "Unable to use provided serial port handle.",
         R"("Unable to use provided serial port handle.")"},
        {"lines, CR LF or LF, blank ones left out", "first\r\n\n  \r\nsecond\n", R"("first", "second")"},
        {"a long line cut", long_line + "\n", "\"" + std::string(160, 'x') + "\"..."},
        {"more lines than kept", "1\n2\n3\n4\n5\n", R"("1", "2", "3", "4" (and more))"},
        {"no more than blank lines after", "1\n2\n3\n4\n\n\n", R"("1", "2", "3", "4")"},
        {"controls shown", "\x1b[31mred\x1b[0m\n", R"("\x1B[31mred\x1B[0m")"},
    };
    for (const Case &c : cases) {
        StderrHead whole, bytewise;
        whole.push(c.written);
        for (char b : c.written) bytewise.push(std::string_view(&b, 1));
        EXPECT_EQ(whole.quoted(), c.logged) << c.what;
        EXPECT_EQ(bytewise.quoted(), c.logged) << c.what;
        EXPECT_EQ(whole.empty(), c.written.empty()) << c.what;
    }
}

}  // namespace
}  // namespace kelmo
