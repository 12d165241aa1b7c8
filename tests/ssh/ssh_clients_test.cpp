// The SSH front with the clients BBS callers use: OpenSSH (each kind of
// host key), PuTTY's plink and dropbear's dbclient complete the choice
// screen; the older algorithms only with --ssh-legacy.
#include <gtest/gtest.h>

#include "tests/ssh/ssh_board.h"

namespace kelmo::test {
namespace {

TEST(SshClients, EachClientCompletesTheChoiceScreenAsAGuest)
{
    TempDir dir;
    copy_sample_board(dir);
    SshBoard board(dir);
    ASSERT_TRUE(board.up()) << board.host().err();
    const auto &keys = board.fingerprints();
    ASSERT_EQ(keys.size(), 3u) << board.host().err();
    // plink checks the board's key against the fingerprints it is given.
    std::vector<std::string> plink = {"/usr/bin/plink", "-ssh", "-batch", "-t", "-P", board.port()};
    for (const auto &[kind, fingerprint] : keys) plink = plink + std::vector<std::string>{"-hostkey", fingerprint};
    plink.push_back("guest@127.0.0.1");
    struct Client {
        const char *name;
        std::vector<std::string> argv;
        std::string shown;  // in what the client says: the host key it was served
    };
    const Client clients[] = {
        {"OpenSSH", board.ssh("guest", {"-tt", "-v"}), "Server host key: ssh-ed25519 " + keys.at("Ed25519")},
        {"OpenSSH, RSA host key",
         board.ssh("guest", {"-tt", "-v", "-o", "HostKeyAlgorithms=rsa-sha2-256", "-o", "UserKnownHostsFile=/dev/null"}),
         "Server host key: ssh-rsa " + keys.at("RSA")},
        {"OpenSSH, ECDSA host key",
         board.ssh("guest", {"-tt", "-v", "-o", "HostKeyAlgorithms=ecdsa-sha2-nistp256", "-o",
                             "UserKnownHostsFile=/dev/null"}),
         "Server host key: ecdsa-sha2-nistp256 " + keys.at("ECDSA")},
        {"PuTTY's plink", plink, ""},
        {"dropbear's dbclient",
         {"/usr/bin/env", "HOME=" + dir.path(), "/usr/bin/dbclient", "-y", "-t", "-p", board.port(), "guest@127.0.0.1"},
         ""},
    };
    for (const Client &c : clients) {
        SCOPED_TRACE(c.name);
        dir.write("KELMO!.INI", "");
        PtyProcess caller(c.argv);
        toggle_item_two(caller, "");
        EXPECT_TRUE(dir.wait_for("KELMO!.INI", "Guest=0,1,0,0,0\n")) << caller.output();
        EXPECT_NE(caller.output().find(c.shown), std::string::npos) << caller.output();
        caller.wait_exit();
    }
}

TEST(SshClients, TheOlderAlgorithmsAreOfferedOnlyWithSshLegacyAndAfterTheModernOnes)
{
    const std::vector<std::string> kex = {"-o", "KexAlgorithms=diffie-hellman-group14-sha1"},
                                   cipher = {"-o", "Ciphers=aes128-cbc"}, mac = {"-o", "MACs=hmac-sha1"};
    {
        SCOPED_TRACE("without --ssh-legacy");
        TempDir dir;
        copy_sample_board(dir);
        SshBoard board(dir);
        ASSERT_TRUE(board.up()) << board.host().err();
        const struct {
            std::vector<std::string> options;
            const char *said;
        } refused[] = {
            {kex + cipher + mac, "no matching key exchange method found"},
            {cipher, "no matching cipher found"},
            {mac + std::vector<std::string>{"-o", "Ciphers=aes128-ctr"}, "no matching MAC found"},
            {{"-o", "KexAlgorithms=diffie-hellman-group1-sha1"}, "no matching key exchange method found"},
            {{"-o", "Ciphers=3des-cbc"}, "no matching cipher found"},
            {{"-o", "HostKeyAlgorithms=ssh-rsa"}, "no matching host key type found"},
        };
        for (const auto &r : refused) {
            ProcessResult result = run_process(board.ssh("guest", r.options + std::vector<std::string>{"--", "KELMO"}));
            EXPECT_EQ(result.exit_status, 255);
            EXPECT_NE(result.err.find(r.said), std::string::npos) << result.err;
        }
    }
    SCOPED_TRACE("with --ssh-legacy");
    TempDir dir;
    copy_sample_board(dir);
    SshBoard board(dir, {"--ssh-legacy"});
    ASSERT_TRUE(board.up()) << board.host().err();
    EXPECT_TRUE(board.log_has("(legacy algorithms too")) << board.log();
    dir.write("KELMO!.INI", "");
    PtyProcess caller(board.ssh("guest", std::vector<std::string>{"-tt"} + kex + cipher + mac));
    toggle_item_two(caller);
    EXPECT_TRUE(dir.wait_for("KELMO!.INI", "Guest=0,1,0,0,0\n")) << caller.output();
    // A modern client still gets the modern algorithms.
    ProcessResult modern = run_process(board.ssh("guest", {"-v", "--", "KELMO"}));
    EXPECT_NE(modern.err.find("kex: algorithm: curve25519-sha256\r"), std::string::npos) << modern.err;
    EXPECT_NE(modern.err.find("cipher: chacha20-poly1305@openssh.com"), std::string::npos) << modern.err;
}

}  // namespace
}  // namespace kelmo::test
