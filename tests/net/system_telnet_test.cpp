// The choice screen through the system's own telnet client on a
// pseudo-terminal, as a person would call the board.
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

#include "tests/support/host_process.h"
#include "tests/support/process.h"
#include "tests/support/pty_process.h"

namespace kelmo::test {
namespace {

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const char kTelnet[] = "/usr/bin/telnet";

TEST(SystemTelnet, ACallerChoosesAndTheChoiceIsStored)
{
    if (access(kTelnet, X_OK) != 0) GTEST_SKIP() << "no telnet client installed";
    TempDir dir;
    copy_sample_board(dir);
    HostProcess host({kHost, "--listen", "127.0.0.1:0", "--settings", dir.path(), "--user",
                      "Guest", "--flags", "2", "--log", dir.file("activity.log"), "--run-dir",
                      dir.file("run"), "--per-address", "0", "KELMO", "KELMORUN"});
    const int port = wait_for_listening_port(host);
    ASSERT_NE(port, 0) << host.err();

    PtyProcess telnet({kTelnet, "127.0.0.1", std::to_string(port)});
    ASSERT_TRUE(telnet.wait_for("Arrows or 8/2 move the bar")) << telnet.output();
    telnet.type("\x1b[B");
    telnet.type(" ");
    ASSERT_TRUE(telnet.wait_for("Space tags or untags an item")) << telnet.output();
    telnet.type("\r");
    EXPECT_TRUE(telnet.wait_for("Connection closed by foreign host")) << telnet.output();
    EXPECT_NE(dir.read("KELMO!.INI").find("Guest=0,0,1,0,0\n"), std::string::npos)
        << dir.read("KELMO!.INI");
}

}  // namespace
}  // namespace kelmo::test
