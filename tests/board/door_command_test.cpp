/*
 * Checks how a door's command line is split into words with its % placeholders filled in, and how
 * commands and names that would matter to a shell are recognised. Splitting gives a variant,
 * either the words or a message, so those tests make sure which one it holds before they read it.
 * The last two tests look at the two halves of one question: which placeholders land in code that
 * a shell will read, and which byte of a name that shell would act on.
 */
#include "board/doors/door_command.h"
#include "board/doors/shell_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelmo {
namespace {

using Words = std::vector<std::string>;

// Fixed values for all but the user name. In the order given they answer %f, %d, %n, %u, %r and
// %t.
DoorPlaceholders values(std::string user)
{
    return {"/run/n1/DOOR32.SYS", "/run/n1", "3", user, "Ann Real", "15"};
}

TEST(DoorCommandTest, SplitsAsAShellWouldAndExpandsInsideOneWord)
{
    struct Case {
        const char *command;
        Words words;
    };
    // A value never splits a word: --who=%u@%n becomes the single word "--who=Ann Smith@3". Inside
    // double quotes a backslash is dropped before a quote but kept before n. Variables, globs,
    // semicolons and backquotes are plain text, since no shell runs.
    const Case cases[] = {
        {"/bin/door --drop %f", {"/bin/door", "--drop", "/run/n1/DOOR32.SYS"}},
        {"  door\t-n%n   -t %t ", {"door", "-n3", "-t", "15"}},
        {"door 'a b' \"c d\" e\\ f", {"door", "a b", "c d", "e f"}},
        {"door '' \"\"", {"door", "", ""}},
        {"door 'it''s' \"say \\\"hi\\\" \\n\"", {"door", "its", "say \"hi\" \\n"}},
        {"door '%u' \"in %d\"", {"door", "Ann Smith", "in /run/n1"}},
        {"door 100%% %r", {"door", "100%", "Ann Real"}},
        {"door $HOME ~ *.txt a;b `x` $(id)", {"door", "$HOME", "~", "*.txt", "a;b", "`x`", "$(id)"}},
        {"door --who=%u@%n", {"door", "--who=Ann Smith@3"}},
    };
    for (const Case &c : cases) {
        DoorWords got = split_door_command(c.command, values("Ann Smith"));
        // The message is built only when the check fails, so std::get<std::string> is not reached
        // while got holds words.
        ASSERT_TRUE(std::holds_alternative<Words>(got)) << c.command << ": " << std::get<std::string>(got);
        EXPECT_EQ(std::get<Words>(got), c.words) << c.command;
    }
}

TEST(DoorCommandTest, AHostileNameStaysOneWordAsItStands)
{
    const char *names[] = {
        "Ann Smith", "a'b\"c", "x; rm -rf ~", "$(reboot)", "`id`", "line\nbreak", "tab\there",
        "%f%u", "\\", "' '", "*",
    };
    for (const char *name : names) {
        // The name goes in bare, within double quotes and within single quotes. The name "%f%u"
        // shows that filled-in text is not scanned again: it must not turn into the drop file's
        // path.
        DoorWords got = split_door_command("door -u %u --name=\"%u\" '%u'", values(name));
        ASSERT_TRUE(std::holds_alternative<Words>(got)) << name;
        const Words want = {"door", "-u", name, std::string("--name=") + name, name};
        EXPECT_EQ(std::get<Words>(got), want) << name;
    }
}

TEST(DoorCommandTest, RefusesWhatItCannotSplit)
{
    struct Case {
        const char *command;
        const char *said;
    };
    const Case cases[] = {
        {"", "no program"},         {"   \t ", "no program"},      {"door 'open", "quote (') is not closed"},
        {"door \"open", "quote (\") is not closed"}, {"door %x", "%x stands for nothing"},
        {"door 5%", "a % ends"},    {"door \\", "a backslash ends"},
    };
    for (const Case &c : cases) {
        DoorWords got = split_door_command(c.command, values("Ann"));
        ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.command;
        // Only a fragment is looked for, so the wording around it may change.
        EXPECT_NE(std::get<std::string>(got).find(c.said), std::string::npos)
            << c.command << ": " << std::get<std::string>(got);
    }
}

// The board runs no shell, but a command may: what lands in the code word
// of a shell's -c is read as commands by it.
TEST(ShellCode, PlaceholdersInsideAShellsCodeWordAreFound)
{
    struct Case { const char *command, *letters; };
    // Each letter is listed once, in order of first use: %u %u %n gives "un". Wrappers such as
    // env, nice and timeout are passed over, with their options, to reach the shell behind them.
    // The program's whole name counts, so bash-door is no shell.
    const Case cases[] = {
        {"sh -c 'door --user %u'", "u"},
        {"/bin/sh -c \"door %f --user %u\"", "fu"},
        {"bash -ec 'door %u %u %n'", "un"},
        {"/usr/bin/dash -e -c 'door %r'", "r"},
        {"zsh -o pipefail -c 'door %t'", "t"},
        {"sh -c -e 'door %u'", "u"},
        {"bash --norc -c 'door %u'", "u"},
        {"env sh -c 'door %u'", "u"},
        {"/usr/bin/env -i TERM=ansi /bin/bash -c 'door %u'", "u"},
        {"nice -n 5 timeout -s HUP 60 ksh -c 'door %u'", "u"},
        {"busybox sh -c 'door %u'", "u"},
        {"/usr/bin/script -qc 'door --user %u' /dev/null", "u"},
        {"script --command=\"door %u\" /dev/null", "u"},
        {"su -c 'door %n' bbs", "n"},
        {"script -q /srv/%u.log", ""},
        {"sh -c 'door \"$1\"' sh %u", ""},          // the name an argument: safe
        {"sh -c 'door 100%%'", ""},
        {"sh /srv/door.sh %u", ""},                  // a script file, not code
        {"sh +c 'door %u'", ""},
        {"door -c 'x %u'", ""},                      // not a shell
        {"/srv/bin/bash-door -c '%u'", ""},
        {"env door -c %u", ""},
        {"sh -c", ""},
        {"sh -c 'open %u", ""},                      // does not split; said elsewhere
    };
    for (const Case &c : cases) EXPECT_EQ(placeholders_in_shell_code(c.command), c.letters) << c.command;
}

TEST(ShellCode, BytesAShellWouldObeyAreFoundInAName)
{
    struct Case { const char *name; char special; };
    // 0 means that no such byte was found. With several, the first is given: in "x; id > F; echo"
    // the ';' comes before the '>'. The bytes of a UTF-8 letter do not count.
    const Case cases[] = {
        {"Ann Smith", 0}, {"Zo\xC3\xAB", 0}, {"a-b_c.d,e@f+g:h/i=j%k", 0},
        {"x; id > F; echo", ';'}, {"$(id)", '$'}, {"`id`", '`'}, {"a|b", '|'}, {"a&b", '&'},
        {"O'Brien", '\''}, {"say \"hi\"", '"'}, {"a\\b", '\\'}, {"*", '*'}, {"a?", '?'},
        {"[x]", '['}, {"#1", '#'}, {"~root", '~'}, {"{a,b}", '{'}, {"!1", '!'}, {"a<b", '<'}, {"(x)", '('},
    };
    for (const Case &c : cases) EXPECT_EQ(shell_special_byte(c.name), c.special) << c.name;
}

}  // namespace
}  // namespace kelmo
