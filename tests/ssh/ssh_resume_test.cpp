// SSH callers whose connection drops and who come back with their key, in
// a window of another size: the same screen, the line stored once.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/ssh/ssh_board.h"

namespace kelmo::test {
namespace {

// It names node 1, so it holds only while the dropped call was on that node, as the board's sole
// caller is here.
const std::string kBack = "You were on node 1 a moment ago. Press Enter to go back, or N for a new call.";

// Key log-on only, with no prompt to fall back on. The -tt asks for a terminal, and with it the
// window's size reaches the board.
std::vector<std::string> with_key(const std::string &key)
{
    return {"-o", "PubkeyAuthentication=yes", "-o", "IdentitiesOnly=yes", "-o", "PasswordAuthentication=no",
            "-o", "KbdInteractiveAuthentication=no", "-i", key, "-tt"};
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Each search starts after the last hit, so hits do not overlap. An empty what would never
    // move on and must not be passed.
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

TEST(SshResume, ACallerBackWithTheirKeyInAnotherWindowFindsTheirScreen)
{
    TempDir dir;
    copy_sample_board(dir);
    add_ann(dir);
    const std::string key = copy_client_key(dir, "ann");
    ProcessResult added = run_process({kHost, "--add-key", "Ann Smith", key + ".pub", "--users", dir.file("users.ini")});
    ASSERT_EQ(added.exit_status, 0) << added.err;
    dir.write("KELMO!.INI", "");
    SshBoard board(dir, {"--users", dir.file("users.ini"), "--resume", "120"});
    ASSERT_TRUE(board.up()) << board.host().err();

    // Held by pointer so that this client can be destroyed halfway through the test, before the
    // second one starts.
    auto first = std::make_unique<PtyProcess>(board.ssh("ann smith", with_key(key)), 80, 25);
    ASSERT_TRUE(first->wait_for("Arrows or 8/2 move the bar")) << first->output();
    first->type("\x1b[B ");  // item 2 tagged, not yet stored
    ASSERT_TRUE(first->wait_for("Space tags or untags an item")) << first->output();
    first->send_signal(SIGKILL);  // the client gone at once, its connection closed by the kernel
    first.reset();
    // The second client starts only once the board has seen the drop, so it meets a session that
    // is waiting.
    ASSERT_TRUE(board.log_has("caller gone (line dropped), waiting 120 s")) << board.log();

    // 100 by 30 where the first window was 80 by 25, so the screen has to be drawn for the new
    // size.
    PtyProcess second(board.ssh("ann smith", with_key(key)), 100, 30);
    ASSERT_TRUE(second.wait_for(kBack)) << second.output();
    second.type("\r");
    ASSERT_TRUE(second.wait_for("Space tags or untags an item")) << second.output();
    ASSERT_TRUE(board.log_has("caller back after ")) << board.log();
    // Only Enter is typed here, so the 1 for item 2 in the stored line comes from the tag set
    // before the drop.
    second.type("\r");
    EXPECT_TRUE(dir.wait_for("KELMO!.INI", "Ann Smith=0,1,0,0,0\n")) << dir.read("KELMO!.INI");
    EXPECT_EQ(second.wait_exit(), 0) << second.output();
    EXPECT_EQ(count_of(board.log(), "stored \"Ann Smith\"="), 1u) << board.log();
    // One start for two connections: the second joined the old session rather than opening its
    // own.
    EXPECT_EQ(count_of(board.log(), "session started"), 1u) << board.log();
}

}  // namespace
}  // namespace kelmo::test
