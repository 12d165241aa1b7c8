/*
 * Pins down how a command line turns into an Options value, or into a refusal whose text names the
 * problem. Most tests hand their words to the parse helper, which lays them out as an argv for
 * parse_options; the result is either ok and read through * or ->, or not ok and asked for
 * problem(). Tables of cases cover single values, combinations and the mode chosen. The last test
 * instead holds the help and manual texts against option_specs. The tests share no state, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/options.h"

namespace kelmo {
namespace {

// Takes the words by value because it adds to them and hands out writable pointers into them. They
// are gone once it returns, so the tests can read an Options afterwards only if it owns its text.
Result<Options> parse(std::vector<std::string> args)
{
    // Has to come before any pointer is taken: inserting at the front moves the strings, and
    // pointers gathered earlier would no longer fit them. The word fills argv[0], the place of the
    // program's name.
    args.insert(args.begin(), "bbs-host");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    // Ends the array as main's argv ends, and is not counted: for {"--user"} the count passed is 2
    // while argv holds 3 entries.
    argv.push_back(nullptr);
    return parse_options(static_cast<int>(args.size()), argv.data());
}

TEST(Options, FlagsAreDecimalOrHexWithinThirtyTwoBits)
{
    struct Case { const char *text; bool ok; uint32_t flags; };
    // 4294967295 is the highest value 32 bits hold, so one more must fail rather than wrap to 0,
    // in decimal and in hex alike. The whole text has to be digits: a sign, a leading space, a
    // bare 0x or a stray letter refuses it.
    const Case cases[] = {
        {"0", true, 0}, {"2", true, 2}, {"0x2", true, 2}, {"0XfF", true, 255},
        {"4294967295", true, 0xFFFFFFFFu}, {"0xFFFFFFFF", true, 0xFFFFFFFFu},
        {"4294967296", false, 0}, {"0x100000000", false, 0}, {"-1", false, 0},
        {"", false, 0}, {"0x", false, 0}, {"2a", false, 0}, {" 2", false, 0},
        {"0x2g", false, 0}, {"+2", false, 0},
    };
    for (const Case &c : cases) {
        // No row expects 12345, so a parse that reports success without storing a value is caught.
        uint32_t flags = 12345;
        EXPECT_EQ(parse_flags(c.text, flags), c.ok) << c.text;
        // What a refused text leaves in flags is not pinned down here.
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
    // ASSERT rather than EXPECT, since going on would read an Options that is not there.
    ASSERT_TRUE(parsed.ok()) << parsed.problem();
    const Options &o = *parsed;
    EXPECT_EQ(o.settings_dir, "/srv/bbs");
    EXPECT_EQ(o.user, "Ann Smith");
    EXPECT_TRUE(o.user_given);
    EXPECT_EQ(o.flags, 6u);
    EXPECT_EQ(o.node, 3);
    EXPECT_EQ(o.screens_dir, "/srv/art");
    EXPECT_EQ(o.modules_dir, "/srv/mods");
    EXPECT_EQ(o.log_file, "a.log");
    EXPECT_EQ(o.capture_file, "c.bin");
    // The words that belong to no option become the modules, in the order given and with their
    // case kept.
    EXPECT_EQ(o.modules, (std::vector<std::string>{"KELMO", "kelmorun"}));
}

TEST(Options, EachWebHostAddsAName)
{
    // --web is here because --web-host is refused without it. The names come back in the order
    // given, capitals untouched.
    auto parsed = parse({"--web", "a:1", "--web-host", "bbs.example.org", "--web-host", "BBS.local",
                         "KELMO"});
    ASSERT_TRUE(parsed.ok()) << parsed.problem();
    EXPECT_EQ(parsed->web_hosts,
              (std::vector<std::string>{"bbs.example.org", "BBS.local"}));
}

// A second --listen or --rlogin once replaced the first unseen; the fronts
// serve one address each, so theirs is refused.
TEST(Options, EveryListenAddressIsTakenAndAFrontsSecondRefused)
{
    auto parsed = parse({"--listen", "a:1", "--listen", "[::]:2", "--rlogin", "b:3", "--rlogin", "c:4",
                         "--rlogin-from", "10.0.0.1", "KELMO"});
    ASSERT_TRUE(parsed.ok()) << parsed.problem();
    EXPECT_EQ(parsed->listen, (std::vector<std::string>{"a:1", "[::]:2"}));
    EXPECT_EQ(parsed->rlogin, (std::vector<std::string>{"b:3", "c:4"}));
    // Declared as std::string, not auto, so that the message below can be joined with +; two char
    // pointers cannot be.
    for (const std::string option : {"--web", "--ssh"}) {
        auto twice = parse({option, "a:1", option, "a:2", "--ssh-host-key", "k", "KELMO"});
        ASSERT_FALSE(twice.ok()) << option;
        // Compares the whole message, so the value quoted has to be the second address, a:2, and
        // not the first.
        EXPECT_EQ(twice.problem(), "bad " + option + " value \"a:2\": given twice: its front serves one address");
    }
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
        ASSERT_TRUE(!parsed.ok()) << c.args[0];
        // Looks for a part anywhere in the message, which leaves the rest of its wording free to
        // change.
        EXPECT_NE(parsed.problem().find(c.message_part), std::string::npos)
            << parsed.problem();
    }
}


TEST(Options, CombinationsThatCannotWorkAreRefused)
{
    struct Case { std::vector<std::string> args; const char *message; };  // nullptr: parsed
    // Rows such as --listen with --telnet name no module, yet expect the clash as the problem, so
    // a clash has to be reported ahead of a missing module. Listeners may be combined with each
    // other, but not with --telnet or a door. --socket 0 counts as given, so 0 cannot stand for
    // "no socket", and --resume takes 0 but not 86401, one past its top.
    const Case cases[] = {
        {{}, "nothing to do: give --settings DIR --user NAME MODULE..."},
        {{"--listen", "a:1", "--telnet"}, "give at most one of --listen"},
        {{"--web", "a:1", "--door32", "d"}, "give at most one of --listen"},
        {{"--listen", "a:1", "--web", "a:2", "KELMO"}, nullptr},
        {{"--check-settings", "d", "--preview", "d", "--out", "x.ans"}, "give one of --add-user"},
        {{"--tls-cert", "c", "--web", "a:1"}, "give both --tls-cert and --tls-key"},
        {{"--tls-cert", "c", "--tls-key", "k", "--listen", "a:1"}, "need --web"},
        {{"--door32", "d", "--user", "Ann"}, "--user cannot be used with a door"},
        {{"--drop-file", "DOOR.SYS", "--user", "Ann"}, "--user cannot be used with a door"},
        {{"--drop-file", "DOOR.SYS", "--door32", "d"}, "give --door32 or --drop-file, not both"},
        {{"--drop-file", "DOOR.SYS", "--listen", "a:1"}, "give at most one of --listen"},
        {{"--stdio", "--user", "Ann", "KELMO"}, "--stdio, --socket and --local-console are for doors"},
        {{"--socket", "4", "--listen", "a:1"}, "are for doors"},
        {{"--local-console", "--telnet"}, "are for doors"},
        {{"--stdio", "--socket", "4", "--door32", "d"}, "give --stdio or --socket, not both"},
        {{"--socket", "0", "--stdio", "--door32", "d"}, "give --stdio or --socket, not both"},
        {{"--socket", "-1", "--door32", "d"}, "bad --socket value \"-1\": give a descriptor number"},
        {{"--socket", "4", "--local-console", "--drop-file", "CHAIN.TXT", "KELMO"}, nullptr},
        {{"--spy", "2", "--drop-file", "DOOR.SYS"}, "--spy watches a running node"},
        {{"--real-name", "KELMO"}, "--real-name is for doors (--door32, --drop-file or --bbsdev)"},
        {{"--add-user", "Ann"}, "need --users FILE"},
        {{"--remove-user", "Ann"}, "need --users FILE"},
        {{"--preview", "d"}, "--preview needs --out"},
        {{"--users", "u.ini", "--user", "Ann", "KELMO"}, "--users is for network callers"},
        {{"--users", "u.ini", "--telnet", "KELMO"}, nullptr},
        {{"--users", "u.ini", "--check-settings", "d"}, nullptr},
        {{"--new-users", "--listen", "a:1"}, "--new-users needs --users"},
        {{"--capture", "c", "--web", "a:1"}, "--capture records one caller"},
        {{"--capture", "c", "--rlogin", "a:1", "--rlogin-from", "::1"},
         "--capture records one caller; it cannot be used with a listener (--listen, --web, --rlogin or --ssh)"},
        {{"--spy", "2", "--rlogin", "a:1", "--rlogin-from", "::1"}, "--spy watches a running node"},
        {{"--proxy-from", "::1", "--telnet"}, "--proxy-from is for a listener (--listen, --web, --rlogin or --ssh)"},
        {{"--web", "a:1", "--telnet"},
         "give at most one of --listen/--web/--rlogin/--ssh, --telnet and --door32/--drop-file"},
        {{"--time-limit", "soon"}, "bad --time-limit value \"soon\": give minutes"},
        {{"--resume", "-5"}, "bad --resume value \"-5\": give seconds from 0 (off) to 86400"},
        {{"--resume", "86401"}, "bad --resume value \"86401\": give seconds"},
        {{"--resume", "0", "--listen", "a:1", "KELMO"}, nullptr},
        {{"--charset", "latin1"}, "bad --charset value \"latin1\": give cp437, utf8, probe or auto"},
        {{"--web-host", "bbs.example.org", "--listen", "a:1"}, "--web-host needs --web"},
    };
    for (const Case &c : cases) {
        auto parsed = parse(c.args);
        if (c.message == nullptr) {
            EXPECT_TRUE(parsed.ok())
                << c.args[0] << ": " << parsed.problem();
            // Must skip the search below, as std::string::find may not be given a null pointer.
            continue;
        }
        // Prints the message and not args[0], because the first row has no arguments at all.
        ASSERT_TRUE(!parsed.ok()) << c.message;
        EXPECT_NE(parsed.problem().find(c.message), std::string::npos)
            << parsed.problem();
    }
}

TEST(Options, TheModeIsTheOneTheOptionsSelect)
{
    struct Case { std::vector<std::string> args; Mode mode; };
    // With no listener, door or command given the mode is local. --add-user wins over the --listen
    // beside it, and --spy needs no module.
    const Case cases[] = {
        {{"--user", "Ann", "KELMO"}, Mode::local},
        {{"--web", "a:1", "KELMO"}, Mode::listener},
        {{"--telnet", "KELMO"}, Mode::telnet},
        {{"--door32", "d", "KELMO"}, Mode::door},
        {{"--drop-file", "DORINFO1.DEF", "--stdio", "--real-name", "KELMO"}, Mode::door},
        {{"--spy", "3"}, Mode::spy},
        {{"--listen", "a:1", "--users", "u", "--add-user", "Ann"}, Mode::add_user},
    };
    for (const Case &c : cases) {
        auto parsed = parse(c.args);
        ASSERT_TRUE(parsed.ok()) << parsed.problem();
        EXPECT_EQ(parsed->mode, c.mode) << c.args[0];
    }
}

TEST(Options, HelpAndManualShowEveryOptionOnce)
{
    const std::string help = usage_text(), manual = options_markdown();
    for (const OptionSpec &spec : option_specs()) {
        std::string head = "--" + std::string(spec.name);
        if (!spec.argument.empty()) head += " " + std::string(spec.argument);
        // The line break and two spaces tie the match to the start of an entry, so an option
        // mentioned within a description does not count.
        const size_t at = help.find("\n  " + head);
        ASSERT_NE(at, std::string::npos) << head;
        // The 3 is the length of the line break and two spaces, so this is the character just past
        // the head. It has to end there, or a longer name or argument that merely begins alike
        // would pass.
        const char after = help[at + 3 + head.size()];
        EXPECT_TRUE(after == ' ' || after == '\n') << head;
        // Starting at + 1 steps over the entry just found.
        EXPECT_EQ(help.find("\n  " + head, at + 1), std::string::npos) << head;
        EXPECT_NE(manual.find("`" + head + "`"), std::string::npos) << head;
    }
    size_t start = 0;
    // end - start leaves out the line break, so a line may hold 79 characters, one short of an
    // 80-column terminal.
    for (size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
    // Spans the heading, the blank line and the entry in one string, so --add-user has to come
    // first under that heading.
    EXPECT_NE(manual.find("## The sysop's commands\n\n`--add-user NAME`\n:   with --users FILE"),
              std::string::npos) << manual;
}

}  // namespace
}  // namespace kelmo
