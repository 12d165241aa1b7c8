// Callers log on to the telnet board with a name and a password.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {
namespace {

// Checks log-on through the running listener and the commands that manage users without one.
// LogonBoard creates a user with the host's own command, then starts a listener that reads the
// same user file. The tests play scripts of prompts and keys from different loopback addresses,
// since failures are counted by address, and compare what the caller sees with what the activity
// log records. Passwords must show up in neither.
const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";

// A listener on dir's board with its users file, callers taken in charset
// (forced: the prompts first, no terminal asked); its port.
// bound: file permissions hold for the board, root's too.
int start_listener(std::optional<HostProcess> &host, const TempDir &dir, const std::string &charset,
                   bool bound = false, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> argv = {
        kHost, "--listen", "127.0.0.1:0", "--users", dir.file("users.ini"), "--new-users",
        "--settings", dir.path(), "--log", dir.file("activity.log"), "--run-dir",
        dir.file("run-" + charset), "--charset", charset};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("KELMO");
    host.emplace(bound ? bound_by_permissions(argv) : argv);
    const int port = wait_for_listening_port(*host);
    EXPECT_NE(port, 0) << host->err();
    return port;
}

struct LogonBoard {
    TempDir dir;
    std::optional<HostProcess> host;
    int port = 0;

    explicit LogonBoard(bool bound = false, const std::vector<std::string> &extra = {})
    {
        copy_sample_board(dir);
        ProcessResult added = run_process({kHost, "--add-user", "Ann Smith", "--users",
                                           dir.file("users.ini"), "--flags", "2"},
                                          "secret pass\n");
        EXPECT_EQ(added.exit_status, 0) << added.err;
        EXPECT_EQ(added.out, "added user Ann Smith\n");
        port = start_listener(host, dir, "cp437", bound, extra);
    }

    // Waits for a line of the activity log holding what.
    bool logged(const std::string &what)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (dir.read("activity.log").find(what) == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            host->wait_for_err("\x01", std::chrono::milliseconds(20));
        return dir.read("activity.log").find(what) != std::string::npos;
    }
};

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Steps over each match, so matches do not overlap: "aa" is found twice in "aaaa". The text
    // looked for must not be empty, or the position would never move on.
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// One step of a caller's script: wait for a prompt, then type.
struct Step {
    std::string prompt;
    std::string keys;
};

TEST(Logon, PromptsCheckAndTurnAwayAsTheyShould)
{
    LogonBoard b;
    struct Case {
        const char *what;
        std::vector<Step> script;
        const char *then;        // what the caller sees at the end
        const char *logged;      // a log line that must be there ("" for none)
    };
    const std::string wrong = "Wrong name or password.";
    const std::vector<Case> cases = {
        {"right", {{"Name: ", "Ann Smith\r"}, {"Password: ", "secret pass\r"}}, kFirstStatus.c_str(),
         "caller \"Ann Smith\" logged on from 127.0.0.10:"},
        {"other case", {{"Name: ", "ANN SMITH\r\n"}, {"Password: ", "secret pass\r\n"}},
         kFirstStatus.c_str(), "caller \"Ann Smith\" logged on"},
        {"backspace", {{"Name: ", "Ann Smitx\bh\r"}, {"Password: ", "secret pasz\x7fs\r"}},
         kFirstStatus.c_str(), "caller \"Ann Smith\" logged on"},
        {"wrong name", {{"Name: ", "Bob\r"}, {"Password: ", "secret pass\r"}, {wrong, ""}},
         "Name: ", "log-on failed for \"Bob\" from 127.0.0."},
        {"wrong password", {{"Name: ", "Ann Smith\r"}, {"Password: ", "secret\r"}, {wrong, ""}},
         "Name: ", "log-on failed for \"Ann Smith\""},
        {"over-long name cut at 35",
         {{"Name: ", "Ann Smith" + std::string(40, 'x') + "\r"}, {"Password: ", "secret pass\r"}},
         wrong.c_str(), "log-on failed for \"Ann Smithxxxxxxxxxxxxxxxxxxxxxxxxxx\""},
        {"three failures",
         {{"Name: ", "a\r"}, {"Password: ", "b\r"}, {wrong, "a\r"}, {"Password: ", "b\r"},
          {wrong, "a\r"}, {"Password: ", "b\r"}},
         "Goodbye.", ""},
        {"new caller, taken name first",
         {{"Name: ", "NEW\r"}, {"New name: ", "ann smith\r"}, {"That name is taken.", ""},
          {"Name: ", "new\r"}, {"New name: ", "Cy Young\r"},
          {"A password has 8 characters at least.\r\nPassword: ", "pitcher99\r"},
          {"Again: ", "pitcher99\r"}},
         kFirstStatus.c_str(), "new caller \"Cy Young\" from 127.0.0."},
        {"failed sign-ups use up no tries",
         {{"Name: ", "NEW\r"}, {"New name: ", "Ann Smith\r"}, {"taken.", "NEW\r"},
          {"New name: ", "\r"}, {"cannot be used", "NEW\r"}, {"New name: ", "Di Ng\r"},
          {"Password: ", "short\r"}, {"Again: ", "short\r"}, {"cannot be used", "x\r"},
          {"Password: ", "y\r"}, {wrong, "Ann Smith\r"}, {"Password: ", "secret pass\r"}},
         kFirstStatus.c_str(), "caller \"Ann Smith\" logged on"},
        // A PC terminal's bytes 0x80 to 0x9F are letters: "Zoë Ångström".
        {"new caller, PC letters in the name",
         {{"Name: ", "NEW\r"}, {"New name: ", "Zo\x89 \x8Fngstr\x94m\r"},
          {"Zo\x89 \x8Fngstr\x94m\r\n", ""}, {"Password: ", "pitcher99\r"},
          {"Again: ", "pitcher99\r"}},
         kFirstStatus.c_str(), "new caller \"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\" from 127.0.0."},
    };
    int address = 10;
    const std::string told = "New here? Answer NEW to sign up.\r\nName: ";
    for (const Case &c : cases) {
        // Each from an address of its own: the back-off is tested apart.
        TelnetClient caller = TelnetClient::from("127.0.0." + std::to_string(address++), b.port);
        caller.send(iac(252, 24));  // no terminal type: no waiting for one
        size_t seen = 0;
        for (const Step &s : c.script) {
            ASSERT_TRUE(caller.wait_for(s.prompt)) << c.what << ": " << caller.text();
            seen = caller.text().size();
            caller.send(s.keys);
        }
        ASSERT_TRUE(caller.wait_for(c.then)) << c.what << ": " << caller.text().substr(seen);
        EXPECT_EQ(caller.text().find(told), 0u) << c.what;  // before the first prompt only
        EXPECT_EQ(caller.text().find(told, 1), std::string::npos) << c.what;
        EXPECT_EQ(caller.text().find("secret"), std::string::npos) << c.what;  // '*' echoed
        EXPECT_EQ(caller.text().find("pitcher"), std::string::npos) << c.what;
        if (std::string(c.what) == "three failures") {
            EXPECT_TRUE(caller.wait_closed()) << c.what;
        }
        caller.close_now();
        if (*c.logged == '\0') continue;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (b.dir.read("activity.log").find(c.logged) == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            b.host->wait_for_err("\x01", std::chrono::milliseconds(20));
        EXPECT_NE(b.dir.read("activity.log").find(c.logged), std::string::npos) << c.what;
    }
    const std::string log = b.dir.read("activity.log");
    for (const char *secret : {"secret pass", "pitcher99", "pasz"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(b.dir.read("users.ini").find("pitcher"), std::string::npos);
    EXPECT_NE(log.find("\"Cy Young\": session started"), std::string::npos) << log;
    EXPECT_NE(b.dir.read("users.ini").find("\nZo\xC3\xAB \xC3\x85ngstr\xC3\xB6m=2,"), std::string::npos);
}

// Names and passwords are kept in UTF-8 whichever set the caller's terminal
// sends, so a caller logs on from either; a line stored in PC bytes (as
// they were before) does too, and the choice stored under it is read.
TEST(Logon, NamesBeyondAsciiLogOnFromEitherCharacterSet)
{
    LogonBoard b;
    const ProcessResult added = run_process({kHost, "--add-user", "Pe\xA4" "a", "--users", b.dir.file("users.ini")},
                                            "ma\xA4" "ana pass\n");
    ASSERT_EQ(added.exit_status, 0) << added.err;
    b.dir.write("KELMO!.INI", b.dir.read("KELMO!.INI") + "Pe\xA4" "a=0,1,0,0,0\n");
    std::optional<HostProcess> utf8_host;
    const int utf8 = start_listener(utf8_host, b.dir, "utf8");
    struct Call {
        int port;
        std::vector<Step> script;
        const char *logged;
    };
    const std::vector<Call> calls = {
        {utf8, {{"Name: ", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\r"}, {"Password: ", "p\xC3\xA4sswort!\r"}},
         nullptr},  // not yet a caller
        {b.port, {{"Name: ", "NEW\r"}, {"New name: ", "Zo\x89 \x8Fngstr\x94m\r"},
                  {"Password: ", "p\x84sswort!\r"}, {"Again: ", "p\x84sswort!\r"}},
         "new caller \"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\""},
        {utf8, {{"Name: ", "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\r"},
                {"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\r\n", ""}, {"Password: ", "p\xC3\xA4sswort!\r"}},
         "caller \"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m\" logged on"},
        {utf8, {{"Name: ", "NEW\r"}, {"New name: ", "I\xC3\xB1igo\r"}, {"Password: ", "a\xC3\xB1o nuevo\r"},
                {"Again: ", "a\xC3\xB1o nuevo\r"}},
         "new caller \"I\xC3\xB1igo\""},
        {b.port, {{"Name: ", "I\xA4igo\r"}, {"Password: ", "a\xA4o nuevo\r"}}, "caller \"I\xC3\xB1igo\" logged on"},
        {utf8, {{"Name: ", "Pe\xC3\xB1" "a\r"}, {"Password: ", "ma\xC3\xB1" "ana pass\r"}},
         "caller \"Pe\xC3\xB1" "a\" logged on from 127.0.0.1"},
        // A C1 control is ignored as the other controls are.
        {utf8, {{"Name: ", "Ann\xC2\x9D Smith\r"}, {"Password: ", "secret pass\r"}}, "caller \"Ann Smith\" logged on"},
    };
    for (const Call &c : calls) {
        TelnetClient caller(c.port);
        for (const Step &s : c.script) {
            ASSERT_TRUE(caller.wait_for(s.prompt)) << c.script[0].keys << ": " << caller.text();
            caller.send(s.keys);
        }
        ASSERT_TRUE(caller.wait_for(c.logged ? kFirstStatus : "Wrong name or password.")) << caller.text();
        caller.close_now();
        if (c.logged) {
            EXPECT_TRUE(b.logged(c.logged)) << c.logged;
        }
    }
    EXPECT_NE(b.dir.read("users.ini").find("\nZo\xC3\xAB \xC3\x85ngstr\xC3\xB6m=2,"), std::string::npos);
    EXPECT_NE(b.dir.read("users.ini").find("\nI\xC3\xB1igo=2,"), std::string::npos);

    // The old line's choice is shown and stored again under the UTF-8 name.
    TelnetClient caller(b.port);
    caller.send("Pe\xA4" "a\rma\xA4" "ana pass\r");
    ASSERT_TRUE(caller.wait_for(kFirstStatus)) << caller.text();
    caller.send("\r");
    EXPECT_TRUE(b.dir.wait_for("KELMO!.INI", "\nPe\xC3\xB1" "a=0,1,0,0,0")) << b.dir.read("KELMO!.INI");
}

// Failures are counted by address over any number of connections, kept by
// the listener; another address is not slowed.
TEST(Logon, AnAddressThatKeepsFailingWaitsForItsNextPrompt)
{
    LogonBoard b;
    const std::string wrong = "Wrong name or password.";
    // Two failures on one connection and one on the next make three for the address, while neither
    // connection reaches the three that would end it. The delay tested below can therefore only
    // come from a count kept across connections.
    for (int failures : {2, 1}) {
        TelnetClient c = TelnetClient::from("127.0.0.50", b.port);
        c.send(iac(252, 24));
        ASSERT_TRUE(c.wait_for("Name: ")) << c.text();
        // Each send holds a whole attempt, name and password, without waiting for the prompts.
        for (int n = 0; n < failures; ++n) c.send("Bob\rguess1234\r");  // typed ahead
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits for a count, not for the text alone, since the message from the first attempt
        // would satisfy a plain wait.
        while (count_of(c.text(), wrong) < size_t(failures) && std::chrono::steady_clock::now() < end)
            c.wait_for("\x01", std::chrono::milliseconds(20));
        ASSERT_EQ(count_of(c.text(), wrong), size_t(failures)) << c.text();
    }
    // The listener has the reports once the log has the failures.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count_of(b.dir.read("activity.log"), "log-on failed") < 3 &&
           std::chrono::steady_clock::now() < end)
        poll(nullptr, 0, 10);
    // A little slack for the last report to reach the listener after its line is in the log.
    poll(nullptr, 0, 50);
    // Taken before connecting, so that the measured time includes the whole hold.
    const auto start = std::chrono::steady_clock::now();
    TelnetClient held = TelnetClient::from("127.0.0.50", b.port);
    held.send(iac(252, 24));
    TelnetClient other = TelnetClient::from("127.0.0.51", b.port);
    other.send(iac(252, 24));
    // The address without failures is checked first, though it called second: its prompt must come
    // within 1.5 s, while the other is still held for 2 s.
    ASSERT_TRUE(other.wait_for("Name: "));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    ASSERT_TRUE(held.wait_for("Too many failed log-ons; please wait."));
    ASSERT_TRUE(held.wait_for("Name: "));
    // The limit is 100 ms below the 2 s hold to allow for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_NE(b.dir.read("activity.log").find("connection from 127.0.0.50:"), std::string::npos);
    EXPECT_NE(b.dir.read("activity.log").find("held 2 s: too many failed log-ons"), std::string::npos);
}

size_t descriptors_of(pid_t pid)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

// Connections held after failed log-ons once stayed open in the listener
// for the whole wait, also after the caller had gone, with no bound: one
// address calling and hanging up again and again filled its descriptors.
TEST(Logon, CallersHeldAfterFailuresWhoHangUpAreLetGoAndTheHeldBounded)
{
    LogonBoard b(false, {"--per-address", "0", "--nodes", "8"});
    TelnetClient c = TelnetClient::from("127.0.0.52", b.port);
    c.send(iac(252, 24));
    ASSERT_TRUE(c.wait_for("Name: ")) << c.text();
    c.send("Bob\rguess1234\rBob\rguess1234\rBob\rguess1234\r");
    ASSERT_TRUE(c.wait_closed()) << c.text();
    ASSERT_TRUE(b.dir.wait_for("activity.log", "log-on failed")) << b.dir.read("activity.log");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count_of(b.dir.read("activity.log"), "log-on failed") < 3 && std::chrono::steady_clock::now() < end)
        poll(nullptr, 0, 10);
    poll(nullptr, 0, 50);  // the last report reaches the listener
    const size_t before = descriptors_of(b.host->pid());
    for (int n = 0; n < 200; ++n) TelnetClient::from("127.0.0.52", b.port);  // each closed at once
    std::vector<TelnetClient> staying;
    for (int n = 0; n < 8; ++n) staying.push_back(TelnetClient::from("127.0.0.52", b.port));
    // The 200 let go, of the 8 staying only 4 held.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (descriptors_of(b.host->pid()) > before + 4 && std::chrono::steady_clock::now() < settled)
        poll(nullptr, 0, 10);
    EXPECT_LE(descriptors_of(b.host->pid()), before + 4);
    TelnetClient other = TelnetClient::from("127.0.0.53", b.port);
    other.send(iac(252, 24));
    EXPECT_TRUE(other.wait_for("Name: ", std::chrono::seconds(2)));
    // The held get their prompt once their wait is over; the rest were let go.
    size_t prompted = 0;
    for (TelnetClient &s : staying) prompted += s.wait_for("Name: ", std::chrono::seconds(5));
    EXPECT_EQ(prompted, 4u);
    EXPECT_NE(b.dir.read("activity.log").find("held after failed log-ons already"), std::string::npos);
}

// A users file the board cannot read (root's --add-user made it for
// root): callers are told, not cut off, and the log says why.
TEST(Logon, AUsersFileTheBoardCannotReadIsSaidToTheCallerAndLogged)
{
    LogonBoard b(true);
    ASSERT_EQ(chmod(b.dir.file("users.ini").c_str(), 0), 0);
    struct Case { const char *what; std::vector<Step> script; };
    const std::vector<Case> cases = {
        {"log-on", {{"Name: ", "Ann Smith\r"}, {"Password: ", "secret pass\r"}}},
        {"sign-up", {{"Name: ", "NEW\r"}, {"New name: ", "Cy Young\r"}}},
    };
    for (const Case &c : cases) {
        TelnetClient caller(b.port);
        caller.send(iac(252, 24));
        for (const Step &s : c.script) {
            ASSERT_TRUE(caller.wait_for(s.prompt)) << c.what << ": " << caller.text();
            caller.send(s.keys);
        }
        EXPECT_TRUE(caller.wait_for("The board cannot check names just now.\r\n")) << c.what << ": " << caller.text();
        EXPECT_TRUE(caller.wait_closed()) << c.what;
    }
    const std::string why = "cannot check the name of the caller from 127.0.0.1:";
    EXPECT_TRUE(b.dir.wait_for("activity.log", why)) << b.dir.read("activity.log");
    const std::string log = b.dir.read("activity.log");
    EXPECT_EQ(count_of(log, "users.ini: Permission denied"), 2u) << log;
    EXPECT_EQ(log.find("log-on failed"), std::string::npos) << log;  // no try used up
}

TEST(Logon, UserCommandsRefuseBadNamesAndShortPasswords)
{
    TempDir dir;
    struct Case { std::vector<std::string> args; std::string input; int status; const char *says; };
    const std::string users = dir.file("users.ini");
    // Each command breaks one rule, and says is a fragment its message must contain. The name of
    // 36 characters is one over the limit of 35; the fifth entry leaves out the user file.
    const std::vector<Case> cases = {
        {{"--add-user", "", "--users", users}, "password1\n", 2, "name"},
        {{"--add-user", " Ann", "--users", users}, "password1\n", 2, "blank"},
        {{"--add-user", std::string(36, 'a'), "--users", users}, "password1\n", 2, "35"},
        {{"--add-user", "Ann", "--users", users}, "short\n", 2, "8"},
        {{"--add-user", "Ann"}, "password1\n", 2, "--users"},
        {{"--remove-user", "Nobody", "--users", users}, "", 2, "does not exist"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {kHost};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(argv, c.input);
        EXPECT_EQ(r.exit_status, c.status) << c.says << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A refusal is a single line of text, whichever rule was broken.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // A refused command leaves nothing behind: it neither creates the user file nor forgets its
    // lock file.
    EXPECT_FALSE(dir.exists("users.ini"));
    EXPECT_FALSE(dir.exists("users.ini.lock"));
}

}  // namespace
}  // namespace kelmo::test
