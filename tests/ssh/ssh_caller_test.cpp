// SSH callers through Debian's OpenSSH client, on loopback: the guest and
// the log-on, the host key kept across starts, and everything but one
// shell session refused.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>

#include "tests/ssh/ssh_board.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {
namespace {

TEST(SshCaller, AGuestChoosesAndTheChoiceIsStored)
{
    TempDir dir;
    copy_sample_board(dir);
    SshBoard board(dir);
    ASSERT_TRUE(board.up()) << board.host().err();

    // Any name will do; the caller is the board's guest, with no prompt.
    PtyProcess caller(std::vector<std::string>{"/usr/bin/env", "TERM=xterm"} + board.ssh("whoever", {"-tt"}));
    toggle_item_two(caller);
    EXPECT_EQ(caller.output().find("Name: "), std::string::npos) << caller.output();
    EXPECT_NE(dir.read("KELMO!.INI").find("Guest=0,0,1,0,0\n"), std::string::npos) << dir.read("KELMO!.INI");
    const std::string log = board.log();
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(node 1 "Guest": SSH caller from 127\.0\.0\.1:\d+, charset utf8 \(terminal type "xterm"\))")))
        << log;
}

TEST(SshCaller, ACallerOfTheUsersFileLogsOnOnceByEitherMethod)
{
    TempDir dir;
    copy_sample_board(dir);
    add_ann(dir);
    SshBoard board(dir, {"--users", dir.file("users.ini")});
    ASSERT_TRUE(board.up()) << board.host().err();
    for (const char *method : {"keyboard-interactive", "password"}) {
        SCOPED_TRACE(method);
        dir.write("KELMO!.INI", "");
        // Names compare without regard to case; the file's spelling is kept.
        PtyProcess caller(SshBoard::with_password(
            kPassword, board.ssh("ann smith", {"-tt", "-o", std::string("PreferredAuthentications=") + method})));
        toggle_item_two(caller);
        EXPECT_EQ(caller.output().find("Name: "), std::string::npos) << caller.output();
        EXPECT_NE(dir.read("KELMO!.INI").find("Ann Smith=0,1,0,0,0\n"), std::string::npos)
            << dir.read("KELMO!.INI");
    }
    const std::string log = board.log();
    EXPECT_NE(log.find("\"Ann Smith\": SSH caller from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("log-on failed"), std::string::npos) << log;
}

TEST(SshCaller, AWrongPasswordOrAnUnknownNameIsTurnedAway)
{
    TempDir dir;
    copy_sample_board(dir);
    add_ann(dir);
    SshBoard board(dir, {"--users", dir.file("users.ini")});
    ASSERT_TRUE(board.up()) << board.host().err();
    struct Case {
        const char *name, *password;
    };
    for (Case c : {Case{"Ann Smith", "not her pass"}, Case{"Nobody Here", kPassword}}) {
        SCOPED_TRACE(c.name);
        ProcessResult tried = run_process(SshBoard::with_password(c.password, board.ssh(c.name, {"-tt"})));
        EXPECT_EQ(tried.exit_status, 5) << tried.out << tried.err;  // sshpass: the password was refused
        EXPECT_NE(board.log().find("log-on failed for \"" + std::string(c.name) + "\" from 127.0.0.1:"),
                  std::string::npos) << board.log();
    }
}

// A users file the board can no longer read is said to the caller and
// logged with why, and costs the address no try.
TEST(SshCaller, AUsersFileThatCannotBeReadIsSaidAndLogged)
{
    TempDir dir;
    copy_sample_board(dir);
    add_ann(dir);
    SshBoard board(dir, {"--users", dir.file("users.ini")});
    ASSERT_TRUE(board.up()) << board.host().err();
    ASSERT_EQ(std::rename(dir.file("users.ini").c_str(), dir.file("users.old").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("users.ini").c_str(), 0700), 0);  // unreadable as a file, root or not
    PtyProcess caller(SshBoard::with_password(kPassword, board.ssh("Ann Smith", {"-tt"})));
    EXPECT_TRUE(caller.wait_for("The board cannot check names just now.")) << caller.output();
    caller.wait_exit();
    EXPECT_TRUE(board.log_has("cannot check the name of the caller from 127.0.0.1:")) << board.log();
    EXPECT_NE(board.log().find("users.ini: Is a directory"), std::string::npos) << board.log();
    EXPECT_EQ(board.log().find("log-on failed"), std::string::npos) << board.log();
}

TEST(SshCaller, ThreeTriesInAllThenTheAddressWaitsBeforeItsNextLogOn)
{
    TempDir dir;
    copy_sample_board(dir);
    add_ann(dir);
    SshBoard board(dir, {"--users", dir.file("users.ini")});
    ASSERT_TRUE(board.up()) << board.host().err();
    // The client would try six times; the board ends the call after three.
    dir.write("askpass", "#!/bin/sh\necho 'still wrong'\n");
    ASSERT_EQ(run_process({"/bin/chmod", "700", dir.file("askpass")}).exit_status, 0);
    ProcessResult tries = run_process(std::vector<std::string>{"/usr/bin/env", "SSH_ASKPASS=" + dir.file("askpass"),
                                       "SSH_ASKPASS_REQUIRE=force", "DISPLAY=none"} +
                                      board.ssh("Ann Smith", {"-o", "NumberOfPasswordPrompts=6", "-tt"}));
    EXPECT_NE(tries.exit_status, 0);
    std::string log = board.log();
    size_t failures = 0;
    for (size_t at = 0; (at = log.find("log-on failed for \"Ann Smith\"", at)) != std::string::npos; ++at)
        ++failures;
    EXPECT_EQ(failures, 3u) << log;
    EXPECT_EQ(log.find("SSH caller from"), std::string::npos) << log;

    // After three failures the next log-on from there waits 2 s, and is told.
    const auto start = std::chrono::steady_clock::now();
    PtyProcess caller(SshBoard::with_password(kPassword, board.ssh("Ann Smith", {"-tt"})));
    EXPECT_TRUE(caller.wait_for("Too many failed log-ons; please wait.")) << caller.output();
    ASSERT_TRUE(caller.wait_for("Arrows or 8/2 move the bar")) << caller.output();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// The listener counts an address's failures whichever way it called.
TEST(SshCaller, FailedLogOnsOverTelnetAndSshCountTogether)
{
    TempDir dir;
    copy_sample_board(dir);
    add_ann(dir);
    SshBoard board(dir, {"--users", dir.file("users.ini"), "--listen", "127.0.0.1:0"});
    ASSERT_TRUE(board.up()) << board.host().err();
    ASSERT_NE(board.telnet_port(), 0) << board.host().err();
    const std::string wait = "Too many failed log-ons; please wait.";
    {
        SCOPED_TRACE("telnet, then SSH");
        TelnetClient telnet = TelnetClient::from("127.0.0.60", board.telnet_port());
        telnet.send(iac(252, 24));
        ASSERT_TRUE(telnet.wait_for("Name: ")) << telnet.text();
        telnet.send("Ann Smith\rguess1\rAnn Smith\rguess2\rAnn Smith\rguess3\r");
        ASSERT_TRUE(board.log_has("log-on failed for \"Ann Smith\" from 127.0.0.60:", 3)) << board.log();
        PtyProcess caller(SshBoard::with_password(kPassword, board.ssh("Ann Smith", {"-tt", "-b", "127.0.0.60"})));
        EXPECT_TRUE(caller.wait_for(wait)) << caller.output();
        EXPECT_TRUE(board.log_has("log-on from 127.0.0.60 held 2 s")) << board.log();
    }
    {
        SCOPED_TRACE("SSH, then telnet");
        dir.write("askpass", "#!/bin/sh\necho 'still wrong'\n");
        ASSERT_EQ(run_process({"/bin/chmod", "700", dir.file("askpass")}).exit_status, 0);
        ProcessResult tries = run_process(
            std::vector<std::string>{"/usr/bin/env", "SSH_ASKPASS=" + dir.file("askpass"),
                                     "SSH_ASKPASS_REQUIRE=force", "DISPLAY=none"} +
            board.ssh("Ann Smith", {"-tt", "-b", "127.0.0.61"}));
        EXPECT_NE(tries.exit_status, 0);
        ASSERT_TRUE(board.log_has("log-on failed for \"Ann Smith\" from 127.0.0.61:", 3)) << board.log();
        TelnetClient telnet = TelnetClient::from("127.0.0.61", board.telnet_port());
        telnet.send(iac(252, 24));
        EXPECT_TRUE(telnet.wait_for(wait)) << telnet.text();
        // Another address is not held.
        TelnetClient other = TelnetClient::from("127.0.0.62", board.telnet_port());
        other.send(iac(252, 24));
        EXPECT_TRUE(other.wait_for("Name: ")) << other.text();
        EXPECT_EQ(other.text().find(wait), std::string::npos) << other.text();
    }
}

TEST(SshCaller, TheHostKeysAreMadeOnceAndKeptAcrossStarts)
{
    TempDir dir;
    copy_sample_board(dir);
    std::map<std::string, std::string> first;
    {
        SshBoard board(dir, {}, false);
        ASSERT_TRUE(board.up()) << board.host().err();
        for (const char *made : {"host_key (Ed25519) made", "host_key.rsa (RSA) made", "host_key.ecdsa (ECDSA) made"})
            EXPECT_NE(board.host().err().find(dir.path() + "/" + made + ", fingerprint SHA256:"), std::string::npos)
                << board.host().err();
        first = board.fingerprints();
        ASSERT_EQ(first.size(), 3u) << board.host().err();
        for (const auto &[kind, fingerprint] : first) EXPECT_TRUE(board.log_has(fingerprint)) << board.log();
        // The client learns the board by its RSA key.
        PtyProcess caller(board.ssh("guest", {"-tt", "-o", "HostKeyAlgorithms=rsa-sha2-256"}));
        ASSERT_TRUE(caller.wait_for("Arrows or 8/2 move the bar")) << caller.output();
        caller.type("\x1b");
        EXPECT_TRUE(caller.wait_for("closed")) << caller.output();
        board.host().send_signal(SIGTERM);
        EXPECT_EQ(board.host().wait_exit(), 0) << board.host().err();
    }
    SshBoard again(dir);
    ASSERT_TRUE(again.up()) << again.host().err();
    EXPECT_EQ(again.fingerprints(), first);
    EXPECT_EQ(again.host().err().find(" made,"), std::string::npos) << again.host().err();
    // The client's known_hosts from the first start still holds.
    PtyProcess caller(again.ssh("guest", {"-tt", "-o", "HostKeyAlgorithms=rsa-sha2-256"}, "yes"));
    EXPECT_TRUE(caller.wait_for("Arrows or 8/2 move the bar")) << caller.output();
}

TEST(SshCaller, CommandsSftpAndForwardingAreRefused)
{
    TempDir dir;
    copy_sample_board(dir);
    SshBoard board(dir);
    ASSERT_TRUE(board.up()) << board.host().err();
    struct Case {
        const char *what;
        std::vector<std::string> argv;
        const char *said;    // by the client
        const char *logged;  // after "SSH request from 127.0.0.1:PORT refused: "
    };
    const std::vector<std::string> sftp = {"-s", "--", "sftp"};
    const Case cases[] = {
        {"a command", board.ssh("guest", {"--", "KELMO"}), "exec request failed", R"(a command, "KELMO")"},
        {"sftp", board.ssh("guest", sftp), "subsystem request failed", R"(the subsystem "sftp")"},
        {"a forwarded port", board.ssh("guest", {"-W", "127.0.0.1:22"}), "open failed: administratively prohibited",
         "port forwarding (-L, -W)"},
        {"a remote port", board.ssh("guest", {"-N", "-o", "ExitOnForwardFailure=yes", "-R", "0:127.0.0.1:22"}),
         "remote port forwarding failed", "port forwarding (-R)"},
        // The client asks only when it has an agent to offer.
        {"the agent", std::vector<std::string>{"/usr/bin/ssh-agent"} + board.ssh("guest", {"-A", "--", "KELMO"}),
         "exec request failed", "agent forwarding"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult result = run_process(c.argv, "", std::chrono::seconds(20));
        EXPECT_NE(result.exit_status, 0);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_TRUE(std::regex_search(board.log(), std::regex(R"(node 0 "Guest": SSH request from 127\.0\.0\.1:\d+ refused: )" +
                                                              std::regex_replace(c.logged, std::regex(R"([().])"), R"(\$&)"))))
            << board.log();
    }
    // None of them took a node.
    EXPECT_EQ(board.log().find("SSH caller from"), std::string::npos) << board.log();
}

TEST(SshCaller, SshAndTelnetCallersShareTheNodes)
{
    TempDir dir;
    copy_sample_board(dir);
    SshBoard board(dir, {"--listen", "127.0.0.1:0", "--nodes", "1"});
    ASSERT_TRUE(board.up()) << board.host().err();
    ASSERT_NE(board.telnet_port(), 0) << board.host().err();
    TelnetClient telnet(board.telnet_port());
    ASSERT_TRUE(telnet.wait_for("Arrows or 8/2 move the bar"));
    PtyProcess caller(board.ssh("guest", {"-tt"}));
    EXPECT_TRUE(caller.wait_for("All nodes are busy, please call again later.")) << caller.output();
    EXPECT_EQ(caller.wait_exit(), 0) << caller.output();
    EXPECT_NE(board.log().find("refused: all 1 nodes busy"), std::string::npos) << board.log();
}

}  // namespace
}  // namespace kelmo::test
