// The sysop's view of the board: bbs-host --who over callers of three kinds
// at once, and --kick ending one call.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {
namespace {

using namespace std::string_literals;

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";
constexpr int kHandle = 5;

// A listener taking telnet and rlogin callers, and a door on the same run
// directory, each with a caller on the choice screen.
struct Board {
    TempDir dir;
    std::optional<HostProcess> listener, door;
    std::optional<TelnetClient> telnet, rlogin, door_caller;

    Board()
    {
        copy_sample_board(dir);
        listener.emplace(std::vector<std::string>{
            kHost, "--listen", "127.0.0.1:0", "--rlogin", "127.0.0.1:0", "--rlogin-from",
            "127.0.0.1", "--settings", dir.path(), "--user", "Guest", "--flags", "2", "--log",
            dir.file("activity.log"), "--run-dir", dir.file("run"), "KELMO", "KELMORUN"});
        EXPECT_TRUE(listener->wait_for_err("(rlogin)\n")) << listener->err();
        telnet.emplace(TelnetClient::from("127.0.0.31", listening_port(listener->err())));
        telnet->send("\xff\xfc\x18");  // no terminal type
        EXPECT_TRUE(telnet->wait_for(kFirstStatus));
        rlogin.emplace(listening_port(listener->err(), "rlogin"));
        rlogin->send("\0ann\0Ann Smith\0ansi/9600\0"s);
        EXPECT_TRUE(rlogin->wait_for(kFirstStatus));
        dir.write("DOOR32.SYS", "2\r\n5\r\n38400\r\nSome BBS\r\n17\r\nGus Test\r\nGus\r\n20\r\n30\r\n"
                                "1\r\n3\r\n");
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        door.emplace(std::vector<std::string>{kHost, "--door32", dir.file("DOOR32.SYS"), "--settings",
                                              dir.path(), "--flags", "2", "--log",
                                              dir.file("activity.log"), "--run-dir", dir.file("run"),
                                              "KELMO"},
                     std::map<int, int>{{kHandle, pair[1]}});
        close(pair[1]);
        door_caller.emplace(TelnetClient::adopt(pair[0]));
        EXPECT_TRUE(door_caller->wait_for(kFirstStatus));
    }
    ProcessResult sysop(std::vector<std::string> args) const
    {
        args.insert(args.begin(), kHost);
        args.insert(args.end(), {"--run-dir", dir.file("run")});
        return run_process(args);
    }
    bool wait_for_log(const std::string &what) const
    {
        return dir.wait_for("activity.log", what, std::chrono::seconds(10));
    }
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Who, ShowsEveryNodeOfEveryKindAndKickEndsOneCall)
{
    Board b;
    ProcessResult who = b.sysop({"--who"});
    ASSERT_EQ(who.exit_status, 0) << who.err;
    const auto rows = lines_of(who.out);
    ASSERT_EQ(rows.size(), 4u) << who.out;
    EXPECT_EQ(rows[0].rfind("node  kind        caller", 0), 0u) << rows[0];
    struct Row { const char *node, *kind, *caller, *address; };
    const Row want[] = {{"1 ", "telnet", "Guest", "127.0.0.31:"},
                        {"2 ", "rlogin", "Ann Smith", "127.0.0.1:"},
                        {"3 ", "door", "Gus", "local"}};
    // As the README shows it: names quoted, in their columns.
    EXPECT_EQ(rows[1].substr(0, 51), "1     telnet      \"Guest\"               127.0.0.31:") << rows[1];
    for (size_t i = 0; i < 3; ++i) {
        const std::string &row = rows[i + 1];
        EXPECT_EQ(row.rfind(want[i].node, 0), 0u) << row;
        for (const char *field : {want[i].kind, want[i].caller, want[i].address, "KELMO"})
            EXPECT_NE(row.find(field), std::string::npos) << field << " in " << row;
    }

    ProcessResult kick = b.sysop({"--kick", "1", "--message", "Back at noon."});
    EXPECT_EQ(kick.exit_status, 0) << kick.err;
    EXPECT_EQ(kick.out, "node 1: \"Guest\" hung up\n");
    EXPECT_TRUE(b.telnet->wait_for("Back at noon."));
    EXPECT_TRUE(b.telnet->wait_closed());
    kick = b.sysop({"--kick", "2"});
    EXPECT_EQ(kick.exit_status, 0) << kick.err;
    EXPECT_TRUE(b.rlogin->wait_for("The sysop has ended your call."));
    EXPECT_TRUE(b.rlogin->wait_closed());
    EXPECT_TRUE(b.wait_for_log("hung the caller up, telling them \"Back at noon.\""));
    EXPECT_TRUE(b.wait_for_log("caller gone (hung up by the sysop), session ended"));

    who = b.sysop({"--who"});
    EXPECT_EQ(lines_of(who.out).size(), 2u) << who.out;  // the door's caller is still on
    b.door_caller->close_now();
    EXPECT_EQ(b.door->wait_exit(), 0);
    who = b.sysop({"--who"});
    EXPECT_EQ(who.exit_status, 0);
    EXPECT_EQ(who.out, "nobody is on\n");

    kick = b.sysop({"--kick", "9"});
    EXPECT_EQ(kick.exit_status, 2);
    EXPECT_NE(kick.err.find("no node 9 is running"), std::string::npos) << kick.err;
}

// A listener of the board, run as the package runs it or by hand, with
// one caller on the choice screen.
struct Listener {
    std::optional<HostProcess> host;
    std::optional<TelnetClient> caller;
    Listener(const TempDir &board, const std::string &address, const std::vector<std::string> &env,
             const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> argv = {kHost, "--listen", address, "--settings", board.path(), "--user",
                                         "Guest", "--flags", "2"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"KELMO", "KELMORUN"});
        host.emplace(argv, std::map<int, int>{}, env);
        EXPECT_TRUE(host->wait_for_err("listening on")) << host->err();
        caller.emplace(wait_for_listening_port(*host));
        caller->send("\xff\xfc\x18");  // no terminal type
        EXPECT_TRUE(caller->wait_for(kFirstStatus));
    }
};

ProcessResult sysop_with(const std::vector<std::string> &env, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(kHost);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv);
}

// Two listeners sharing one settings directory, as behind a load balancer:
// each keeps its nodes in a run directory of its own, --who shows both
// boards, and --kick finds the node, or asks which board is meant.
TEST(Who, TwoListenersOfOneSettingsDirectoryAreTwoBoards)
{
    TempDir runtime, board;
    copy_sample_board(board);
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.path()};
    Listener a(board, "127.0.0.1:0", env), b(board, "0.0.0.0:0", env);
    ProcessResult who = sysop_with(env, {"--who", "--settings", board.path()});
    ASSERT_EQ(who.exit_status, 0) << who.err;
    const auto rows = lines_of(who.out);
    ASSERT_EQ(rows.size(), 7u) << who.out;
    // Each board under its own heading, in either order.
    const size_t a_at = rows[0].rfind("board telnet 127.0.0.1:0 (", 0) == 0 ? 0 : 4;
    EXPECT_EQ(rows[a_at].rfind("board telnet 127.0.0.1:0 (" + runtime.path() + "/kelmo-", 0), 0u) << who.out;
    EXPECT_EQ(rows[4 - a_at].rfind("board telnet 0.0.0.0:0 (" + runtime.path() + "/kelmo-", 0), 0u) << who.out;
    EXPECT_EQ(rows[3], "");
    for (size_t row : {2u, 6u}) EXPECT_EQ(rows[row].rfind("1     telnet      \"Guest\"", 0), 0u) << who.out;
    for (Listener *l : {&a, &b})
        EXPECT_EQ(l->host->err().find("no watch socket"), std::string::npos) << l->host->err();

    ProcessResult kick = sysop_with(env, {"--kick", "1", "--settings", board.path()});
    EXPECT_EQ(kick.exit_status, 2);
    EXPECT_NE(kick.err.find("node 1 runs on 2 boards of " + board.path() + ": give --run-dir DIR for the one meant"),
              std::string::npos) << kick.err;
    const std::string &heading = rows[a_at];
    const std::string a_dir = heading.substr(heading.find('(') + 1, heading.rfind(')') - heading.find('(') - 1);
    kick = sysop_with(env, {"--kick", "1", "--run-dir", a_dir});
    EXPECT_EQ(kick.exit_status, 0) << kick.err;
    EXPECT_TRUE(a.caller->wait_closed());
    kick = sysop_with(env, {"--kick", "1", "--settings", board.path()});  // now only b's
    EXPECT_EQ(kick.exit_status, 0) << kick.err;
    EXPECT_TRUE(b.caller->wait_closed());
}

// The packaged service gives --run-dir; the sysop gives only --settings,
// as another user too, who is told whose the nodes are.
TEST(Who, ABoardWithItsOwnRunDirectoryIsFoundFromItsSettings)
{
    TempDir runtime, other_runtime, board;
    copy_sample_board(board);
    Listener service(board, "127.0.0.1:0", {"XDG_RUNTIME_DIR=" + runtime.path()}, {"--run-dir", board.file("run")});
    const std::vector<std::string> sysop = {"XDG_RUNTIME_DIR=" + other_runtime.path()};
    ProcessResult who = sysop_with(sysop, {"--who", "--settings", board.path()});
    EXPECT_EQ(who.exit_status, 0) << who.err;
    EXPECT_EQ(lines_of(who.out).size(), 2u) << who.out;
    EXPECT_NE(who.out.find("\"Guest\""), std::string::npos) << who.out;

    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0) {
        ASSERT_EQ(chmod(board.path().c_str(), 0755), 0);
        who = run_process({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           "/usr/bin/env", "XDG_RUNTIME_DIR=" + other_runtime.path(), kHost, "--who",
                           "--settings", board.path()});
        EXPECT_EQ(who.exit_status, 2) << who.out << who.err;
        EXPECT_EQ(who.out, "");
        EXPECT_NE(who.err.find("the nodes in " + board.file("run") + " are root's: run --who as that user or as root"),
                  std::string::npos) << who.err;
    }
    ProcessResult kick = sysop_with(sysop, {"--kick", "1", "--settings", board.path()});
    EXPECT_EQ(kick.exit_status, 0) << kick.err;
    EXPECT_TRUE(service.caller->wait_closed());
}

}  // namespace
}  // namespace kelmo::test
