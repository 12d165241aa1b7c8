#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/options.h"

namespace kelmo {
namespace {

std::variant<Options, std::string> parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "bbs-host");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(args.size()), argv.data());
}

TEST(Options, FlagsAreDecimalOrHexWithinThirtyTwoBits)
{
    struct Case { const char *text; bool ok; uint32_t flags; };
    const Case cases[] = {
        {"0", true, 0}, {"2", true, 2}, {"0x2", true, 2}, {"0XfF", true, 255},
        {"4294967295", true, 0xFFFFFFFFu}, {"0xFFFFFFFF", true, 0xFFFFFFFFu},
        {"4294967296", false, 0}, {"0x100000000", false, 0}, {"-1", false, 0},
        {"", false, 0}, {"0x", false, 0}, {"2a", false, 0}, {" 2", false, 0},
        {"0x2g", false, 0}, {"+2", false, 0},
    };
    for (const Case &c : cases) {
        uint32_t flags = 12345;
        EXPECT_EQ(parse_flags(c.text, flags), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(flags, c.flags) << c.text;
        }
    }
}

TEST(Options, ParsesEveryOptionAndTheModules)
{
    auto parsed = parse({"--settings", "/srv/bbs", "--user", "Ann Smith", "--flags", "0x6",
                         "--node", "3", "--screens", "/srv/art", "--modules", "/srv/mods",
                         "--log", "a.log", "--capture", "c.bin", "KELMO", "kelmorun"});
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
    const Options &o = std::get<Options>(parsed);
    EXPECT_EQ(o.settings_dir, "/srv/bbs");
    EXPECT_EQ(o.user, "Ann Smith");
    EXPECT_TRUE(o.user_given);
    EXPECT_EQ(o.flags, 6u);
    EXPECT_EQ(o.node, 3);
    EXPECT_EQ(o.screens_dir, "/srv/art");
    EXPECT_EQ(o.modules_dir, "/srv/mods");
    EXPECT_EQ(o.log_file, "a.log");
    EXPECT_EQ(o.capture_file, "c.bin");
    EXPECT_EQ(o.modules, (std::vector<std::string>{"KELMO", "kelmorun"}));
}

TEST(Options, BadCommandLinesNameTheProblem)
{
    struct Case { std::vector<std::string> args; const char *message_part; };
    const Case cases[] = {
        {{"--flags", "two"}, "--flags"},
        {{"--node", "0"}, "--node"},
        {{"--node", "x"}, "--node"},
        {{"--bogus"}, "unknown option"},
        {{"--user"}, "needs a value"},
    };
    for (const Case &c : cases) {
        auto parsed = parse(c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.args[0];
        EXPECT_NE(std::get<std::string>(parsed).find(c.message_part), std::string::npos)
            << std::get<std::string>(parsed);
    }
}

}  // namespace
}  // namespace kelmo
