// The sysop's view of the board: bbs-host --who over callers of three kinds
// at once, and --kick ending one call.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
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

}  // namespace
}  // namespace kelmo::test
