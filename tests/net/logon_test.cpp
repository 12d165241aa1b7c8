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

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";

struct LogonBoard {
    TempDir dir;
    std::optional<HostProcess> host;
    int port = 0;

    // bound: file permissions hold for the board, root's too.
    explicit LogonBoard(bool bound = false, const std::vector<std::string> &extra = {})
    {
        copy_sample_board(dir);
        ProcessResult added = run_process({kHost, "--add-user", "Ann Smith", "--users",
                                           dir.file("users.ini"), "--flags", "2"},
                                          "secret pass\n");
        EXPECT_EQ(added.exit_status, 0) << added.err;
        EXPECT_EQ(added.out, "added user Ann Smith\n");
        std::vector<std::string> argv = {
            kHost, "--listen", "127.0.0.1:0", "--users", dir.file("users.ini"), "--new-users",
            "--settings", dir.path(), "--log", dir.file("activity.log"), "--run-dir",
            dir.file("run"), "--charset", "cp437"};  // the prompts first, no terminal asked
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("KELMO");
        host.emplace(bound ? bound_by_permissions(argv) : argv);
        port = wait_for_listening_port(*host);
        EXPECT_NE(port, 0) << host->err();
    }
};

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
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
        {"new caller, control byte in the name",
         {{"Name: ", "NEW\r"}, {"New name: ", "Eve\xC2\x9B" "2J\r"},
          {"That name cannot be used: it holds a control byte (\\xC2\\x9B).", ""}},
         "Name: ", ""},
        {"control byte in the name at log-on",
         {{"Name: ", "Ann\xC2\x9D" "\r"}, {"That name cannot be used: it holds a control byte (\\xC2\\x9D).", ""}},
         "Name: ", "log-on failed for \"Ann\\xC2\\x9D\" from 127.0.0."},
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
}

// Failures are counted by address over any number of connections, kept by
// the listener; another address is not slowed.
TEST(Logon, AnAddressThatKeepsFailingWaitsForItsNextPrompt)
{
    LogonBoard b;
    const std::string wrong = "Wrong name or password.";
    for (int failures : {2, 1}) {
        TelnetClient c = TelnetClient::from("127.0.0.50", b.port);
        c.send(iac(252, 24));
        ASSERT_TRUE(c.wait_for("Name: ")) << c.text();
        for (int n = 0; n < failures; ++n) c.send("Bob\rguess1234\r");  // typed ahead
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count_of(c.text(), wrong) < size_t(failures) && std::chrono::steady_clock::now() < end)
            c.wait_for("\x01", std::chrono::milliseconds(20));
        ASSERT_EQ(count_of(c.text(), wrong), size_t(failures)) << c.text();
    }
    // The listener has the reports once the log has the failures.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count_of(b.dir.read("activity.log"), "log-on failed") < 3 &&
           std::chrono::steady_clock::now() < end)
        poll(nullptr, 0, 10);
    poll(nullptr, 0, 50);
    const auto start = std::chrono::steady_clock::now();
    TelnetClient held = TelnetClient::from("127.0.0.50", b.port);
    held.send(iac(252, 24));
    TelnetClient other = TelnetClient::from("127.0.0.51", b.port);
    other.send(iac(252, 24));
    ASSERT_TRUE(other.wait_for("Name: "));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    ASSERT_TRUE(held.wait_for("Too many failed log-ons; please wait."));
    ASSERT_TRUE(held.wait_for("Name: "));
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
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(dir.exists("users.ini"));
    EXPECT_FALSE(dir.exists("users.ini.lock"));
}

}  // namespace
}  // namespace kelmo::test
