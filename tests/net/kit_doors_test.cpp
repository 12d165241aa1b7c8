// Doors built on a real door kit (OpenDoors, built from its tarball in
// tests/opendoors) as doors of a telnet board: each drop file in each mode
// the kit reads it in, the caller named, the node and minutes told, a line
// typed and said back, and the runner going on after.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/telnet_client.h"

namespace kelmo::test {
namespace {

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const std::string kKitDoor = KELMO_BIN_DIR "/kit_door";
const std::string kExamples = KELMO_OPENDOORS_BIN;
const std::string kGoodbye = "Thanks for calling. Goodbye!";
constexpr int kNode = 7;

// A board as inetd starts one for a telnet caller on loopback, on node 7;
// Guest runs item 4 (the door "kit") and item 5.
struct KitBoard {
    TempDir dir;
    std::optional<HostProcess> host;
    std::optional<TelnetClient> caller;

    explicit KitBoard(const std::string &doors_ini)
    {
        copy_sample_board(dir);
        dir.write("KELMO!.INI", "Guest=0,0,0,1,1\n");
        std::string kit = dir.read("ZUL!KIT.INI");
        kit.replace(kit.find("Do4=oneliners"), 13, "Do4=kit");
        dir.write("ZUL!KIT.INI", kit);
        dir.write("DOORS.INI", doors_ini);
        int port = 0;
        const int listening = loopback_listener(port);
        EXPECT_GE(listening, 0);
        caller.emplace(port);
        const int accepted = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        close(listening);
        host.emplace(std::vector<std::string>{kHost, "--telnet", "--node", std::to_string(kNode), "--settings",
                                              dir.path(), "--user", "Guest", "--flags", "2", "--charset", "cp437",
                                              "--log", dir.file("activity.log"), "--run-dir", dir.file("run"),
                                              "KELMORUN"},
                     std::map<int, int>{{0, accepted}, {1, accepted}});
        close(accepted);
    }
    std::string log() const { return dir.read("activity.log"); }
};

// The kit's diagnostic example: its report, its typing test, its exit.
void talk_to_ex_diag(TelnetClient &c, const std::string &says)
{
    ASSERT_TRUE(c.wait_for("User's Full Name : Guest")) << c.text();
    EXPECT_NE(c.text().find("User's Time Limit : 10"), std::string::npos) << c.text();
    EXPECT_NE(c.text().find(says), std::string::npos) << c.text();
    c.send("t");
    ASSERT_TRUE(c.wait_for("Type any text below")) << c.text();
    c.send("hello kit\r");
    ASSERT_TRUE(c.wait_for("Entered Text:\n\rhello kit")) << c.text();
    c.send("\r");
    ASSERT_TRUE(c.wait_for("[E]xit")) << c.text();
    c.send("e");
    ASSERT_TRUE(c.wait_for("Are You Sure")) << c.text();
    c.send("y");
}

void talk_to_kit_door(TelnetClient &c, const std::string &says)
{
    ASSERT_TRUE(c.wait_for("Your line: ")) << c.text();
    EXPECT_NE(c.text().find("kit door for " + says), std::string::npos) << c.text();
    c.send("hello kit\r");
    ASSERT_TRUE(c.wait_for("kit door got: hello kit")) << c.text();
}

TEST(KitDoors, EachDropFileInEachModeTheKitReadsItIn)
{
    struct Case {
        std::string door, drop, io, args;
        std::string says;  // how the door reports the caller and its way to them
    };
    const std::string diag = kExamples + "/ex_diag", on_stdio = "Serial I/O Method : Unknown",
                      on_socket = "Serial I/O Method : TCP Socket/Telnet";
    const Case cases[] = {
        {diag, "door32", "pty", "", on_stdio},
        {diag, "door32", "socket", "", on_socket},
        {diag, "door.sys", "pty", "", on_stdio},
        {diag, "door.sys", "socket", "", on_socket},
        {diag, "dorinfo1.def", "pty", "", on_stdio},
        {diag, "chain.txt", "pty", "", on_stdio},
        {kKitDoor, "door32", "pty", "", "Guest on node 7, 10 minutes, stdio"},
        {kKitDoor, "door32", "socket", "", "Guest on node 7, 10 minutes, socket"},
        {kKitDoor, "door.sys", "pty", "", "Guest on node 7, 10 minutes, stdio"},
        {kKitDoor, "door.sys", "socket", "", "Guest on node 7, 10 minutes, socket"},
        // These two formats carry no socket, and CHAIN.TXT no node.
        {kKitDoor, "dorinfo1.def", "pty", "-N %n -D %f", "Guest on node 7, 10 minutes, stdio"},
        {kKitDoor, "dorinfo1.def", "socket", "-N %n -D %f -SOCKET 3", "Guest on node 7, 10 minutes, socket"},
        {kKitDoor, "chain.txt", "pty", "-N %n", "Guest on node 7, 10 minutes, stdio"},
        {kKitDoor, "chain.txt", "socket", "-N %n -SOCKET 3", "Guest on node 7, 10 minutes, socket"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.door + " " + k.drop + " " + k.io);
        KitBoard board("kit.command=" + k.door + " " + k.args + "\nkit.drop=" + k.drop + "\nkit.io=" + k.io +
                       "\nkit.minutes=10\n");
        TelnetClient &c = *board.caller;
        if (k.door == diag) talk_to_ex_diag(c, k.says);
        else talk_to_kit_door(c, k.says);
        ASSERT_TRUE(c.wait_for(kGoodbye)) << c.text() << board.log();
        EXPECT_EQ(board.host->wait_exit(), 0);
        EXPECT_NE(board.log().find("door \"kit\" ended (by itself): exit status 0"), std::string::npos)
            << board.log();
    }
}

// The kit given a handle it cannot use on Unix says so on its standard
// error and stops at once: the sysop reads why in the log.
TEST(KitDoors, ADoorThatStopsAtOnceIsLoggedWithWhatItSaid)
{
    for (const std::string io : {"pty", "socket"}) {
        SCOPED_TRACE(io);
        KitBoard board("kit.command=" + kExamples + "/ex_chat -HANDLE 7\nkit.drop=dorinfo1.def\nkit.io=" + io + "\n");
        ASSERT_TRUE(board.caller->wait_for(kGoodbye)) << board.caller->text();
        EXPECT_EQ(board.host->wait_exit(), 0);
        EXPECT_NE(board.log().find("door \"kit\" standard error: \"Unable to use provided serial port handle.\""),
                  std::string::npos)
            << board.log();
    }
}

}  // namespace
}  // namespace kelmo::test
