// Callers of the users file who log on with an SSH key: OpenSSH and
// paramiko let in with no password asked, a key of nobody's or of another
// caller's refused as a wrong password is, and the sysop's --add-key,
// --remove-key and --remove-user keeping the keys file.
#include <gtest/gtest.h>

#include <regex>

#include "tests/ssh/ssh_board.h"

namespace kelmo::test {
namespace {

// Runs the host program to its end with args as its options, since kHost is put in front here.
// What it reads on standard input is input, such as the password line that --add-user takes.
ProcessResult host(std::vector<std::string> args, const std::string &input = "")
{
    args.insert(args.begin(), kHost);
    return run_process(args, input);
}

// OpenSSH offering key only.
std::vector<std::string> with_key(const std::string &key)
{
    // IdentitiesOnly keeps keys held by an agent from being offered as well. With password and
    // keyboard-interactive off, a refused key ends the client with an error instead of a prompt
    // that would hang the test.
    return {"-o", "PubkeyAuthentication=yes", "-o", "IdentitiesOnly=yes", "-o", "PasswordAuthentication=no",
            "-o", "KbdInteractiveAuthentication=no", "-i", key};
}

// A board whose users file has Ann Smith and Bob, each with a key.
struct KeyBoard {
    // Declared first, so the directory exists before the constructor body copies files and keys
    // into it.
    TempDir dir;
    std::string ann_key, bob_key;

    // The order matters: a user must be in the users file before --add-key can name them. The
    // checks here are EXPECT ones because gtest's ASSERT macros cannot be used in a constructor,
    // so a failed step is reported and the test goes on.
    KeyBoard()
    {
        copy_sample_board(dir);
        add_ann(dir);
        EXPECT_EQ(host({"--add-user", "Bob", "--users", dir.file("users.ini")}, "bobs password\n").exit_status, 0);
        ann_key = copy_client_key(dir, "ann");
        bob_key = copy_client_key(dir, "bob");
        for (const auto &[name, key] : {std::pair{"Ann Smith", ann_key}, std::pair{"Bob", bob_key}}) {
            ProcessResult added = host({"--add-key", name, key + ".pub", "--users", dir.file("users.ini")});
            EXPECT_EQ(added.exit_status, 0) << added.err;
            EXPECT_EQ(added.out.rfind(std::string("added key SHA256:"), 0), 0u) << added.out;
        }
        // Emptied so that a caller's line found here later was stored by a session of the test.
        dir.write("KELMO!.INI", "");
    }
    // The host's options for this users file, used both to start a board and to change the file
    // with the host's own commands.
    std::vector<std::string> users() const { return {"--users", dir.file("users.ini")}; }
};

TEST(SshPublicKey, ACallerLogsOnWithTheirKeyAndIsNotAskedForAPassword)
{
    KeyBoard k;
    SshBoard board(k.dir, k.users());
    ASSERT_TRUE(board.up()) << board.host().err();
    {
        SCOPED_TRACE("OpenSSH");
        // The name is given in lower case, while the settings line and the log below carry it as
        // the users file spells it.
        PtyProcess caller(board.ssh("ann smith", with_key(k.ann_key) + std::vector<std::string>{"-tt"}));
        toggle_item_two(caller);
        // Without its first letter the text matches both "Password" and "password".
        EXPECT_EQ(caller.output().find("assword"), std::string::npos) << caller.output();
        EXPECT_TRUE(k.dir.wait_for("KELMO!.INI", "Ann Smith=0,1,0,0,0\n"));
    }
    // The client's port differs from run to run, so only its digits are matched. The "key SHA256:"
    // part tells this log-on from one by password, which is logged as plain "(SSH)".
    EXPECT_TRUE(std::regex_search(board.log(), std::regex(R"(caller "Ann Smith" logged on from 127\.0\.0\.1:\d+ \(SSH, key SHA256:)")))
        << board.log();
    {
        SCOPED_TRACE("paramiko, with an RSA key");
        // A second key for Bob, beside the one KeyBoard gave him: this also shows that one caller
        // can hold two.
        const std::string rsa = copy_client_key(k.dir, "bob-rsa", "rsa");
        ASSERT_EQ(host({"--add-key", "Bob", rsa + ".pub", "--users", k.dir.file("users.ini")}).exit_status, 0);
        std::vector<std::string> argv = {"/usr/bin/python3", KELMO_SOURCE_DIR "/tests/ssh/paramiko_caller.py",
                                         board.port(), "Bob", rsa};
        // The script takes the board's host key fingerprints as its last arguments, however many
        // there are.
        for (const auto &[kind, fingerprint] : board.fingerprints()) argv.push_back(fingerprint);
        ProcessResult paramiko = run_process(argv);
        EXPECT_EQ(paramiko.exit_status, 0) << paramiko.out << paramiko.err;
        EXPECT_TRUE(k.dir.wait_for("KELMO!.INI", "Bob=0,1,0,0,0\n")) << paramiko.out;
    }
    // Looked at after both clients, so neither of them had a failed try on its way in.
    EXPECT_EQ(board.log().find("log-on failed"), std::string::npos) << board.log();
}

// Four refusals that must look alike to the client and in the log, then a good key tried from the
// same address.
TEST(SshPublicKey, AKeyOfNobodyOrOfAnotherCallerIsRefusedAsAWrongPasswordIs)
{
    KeyBoard k;
    const std::string eve_key = copy_client_key(k.dir, "eve");
    // Carl's password hash is locked: no key of his lets him in either.
    ASSERT_EQ(host({"--add-user", "Carl", "--users", k.dir.file("users.ini")}, "carls password\n").exit_status, 0);
    const std::string carl_key = copy_client_key(k.dir, "carl");
    ASSERT_EQ(host({"--add-key", "Carl", carl_key + ".pub", "--users", k.dir.file("users.ini")}).exit_status, 0);
    const std::string users = k.dir.read("users.ini");
    // A "!" goes in front of the hash, so "Carl=2,abc" becomes "Carl=2,!abc". This comes after his
    // key was added and before the board starts; the key itself stays in the keys file.
    k.dir.write("users.ini", std::regex_replace(users, std::regex("Carl=2,"), "Carl=2,!"));
    SshBoard board(k.dir, k.users());
    ASSERT_TRUE(board.up()) << board.host().err();
    // Ann and Carl exist and Eve does not, and Bob's key is known while Eve's is not, so the cases
    // part a wrong key, a wrong name and a locked user.
    const struct {
        const char *what, *user;
        std::string key;
    } cases[] = {
        {"a key of nobody's", "Ann Smith", eve_key},
        {"another caller's key", "Ann Smith", k.bob_key},
        {"a key for a name not in the users file", "Eve", eve_key},
        {"a locked caller's own key", "Carl", carl_key},
    };
    size_t failures = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResult tried = run_process(board.ssh(c.user, with_key(c.key) + std::vector<std::string>{"-tt"}));
        // 255 is the OpenSSH client's status for an error of its own, here that it never got in.
        EXPECT_EQ(tried.exit_status, 255) << tried.err;
        // The bracket is left open because the client lists the methods the server still offers,
        // which may be more than publickey.
        EXPECT_NE(tried.err.find("Permission denied (publickey"), std::string::npos) << tried.err;
        ++failures;
        EXPECT_TRUE(board.log_has("log-on failed for \"" + std::string(c.user) + "\" from 127.0.0.1:")) << board.log();
    }
    // Each counts with the password failures: the address is held now.
    ProcessResult held = run_process(board.ssh("Bob", with_key(k.bob_key) + std::vector<std::string>{"--", "x"}));
    // Bob's key is his own and would let him in, so this refusal comes from the failures before it
    // and not from the key.
    EXPECT_NE(held.err.find("Too many failed log-ons; please wait."), std::string::npos) << held.err;
    EXPECT_EQ(board.log().find("SSH caller from"), std::string::npos) << board.log();
}

// A client offers every key it holds before the password: the keys that
// are not the caller's are one failed try together, not one each.
TEST(SshPublicKey, KeysNotTheCallersAreOneTryAndThePasswordStillComes)
{
    KeyBoard k;
    const std::string eve_key = copy_client_key(k.dir, "eve");
    SshBoard board(k.dir, k.users());
    ASSERT_TRUE(board.up()) << board.host().err();
    // Eve's key goes first and Bob's second, and PreferredAuthentications puts both before the
    // password. Neither is Ann's, so only kPassword can let her in.
    PtyProcess caller(SshBoard::with_password(
        kPassword, board.ssh("Ann Smith", {"-o", "PubkeyAuthentication=yes", "-o", "IdentitiesOnly=yes", "-i", eve_key,
                                           "-i", k.bob_key, "-o", "PreferredAuthentications=publickey,password", "-tt"})));
    toggle_item_two(caller);
    EXPECT_TRUE(k.dir.wait_for("KELMO!.INI", "Ann Smith=0,1,0,0,0\n")) << caller.output();
    const std::string log = board.log();
    const std::string failed = "log-on failed for \"Ann Smith\"";
    EXPECT_NE(log.find(failed), std::string::npos) << log;
    // The search starts one past the first hit, so it finds a second failure if the two keys were
    // counted one by one.
    EXPECT_EQ(log.find(failed, log.find(failed) + 1), std::string::npos) << log;
    // The bracket closes straight after SSH: the password let her in, and no key is named.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(caller "Ann Smith" logged on from 127\.0\.0\.1:\d+ \(SSH\))"))) << log;
}

TEST(SshPublicKey, TheSysopAddsAndRemovesKeysAndRemovingACallerRemovesTheirs)
{
    KeyBoard k;
    const std::string users = k.dir.file("users.ini");
    // The output reads like "256 SHA256:... comment (TYPE)", from which only the fingerprint is
    // wanted.
    const std::string fingerprint = run_process({"/usr/bin/ssh-keygen", "-l", "-f", k.ann_key + ".pub"}).out;
    // The search for the closing space starts at 5, past the one after a bit count of three or
    // four digits. With "256 " in front the fingerprint starts at 4 and, being 50 characters long,
    // ends at 54, which gives 54 - 4 = 50.
    const std::string ann_fp = fingerprint.substr(fingerprint.find("SHA256:"), fingerprint.find(' ', 5) - fingerprint.find("SHA256:"));
    // The steps build on each other and must run in this order: the last one fails because the one
    // before removed the key. Status 1 is for a user or key that is not there, 2 for a key file
    // that cannot be read or parsed. Adding a key twice is no error, and substr(7) drops "SHA256:"
    // to show that the bare fingerprint will do.
    const struct {
        std::vector<std::string> args;
        int status;
        const char *said;  // on standard output, else on standard error
    } steps[] = {
        {{"--add-key", "Ann Smith", k.ann_key + ".pub"}, 0, "is Ann Smith's already"},
        {{"--add-key", "Nobody", k.ann_key + ".pub"}, 1, "no user \"Nobody\""},
        {{"--add-key", "Ann Smith", k.dir.file("KELMO.ANS")}, 2, "line 1: not \"TYPE KEY [COMMENT]\""},
        {{"--add-key", "Ann Smith", k.dir.file("none.pub")}, 2, "cannot read the key file"},
        {{"--remove-key", "Bob", ann_fp}, 1, "\"Bob\" has no key"},
        {{"--remove-key", "ann smith", ann_fp.substr(7)}, 0, "removed key SHA256:"},
        {{"--remove-key", "Ann Smith", ann_fp}, 1, "has no key"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.args[0] + " " + s.args[1]);
        ProcessResult r = host(s.args + std::vector<std::string>{"--users", users});
        EXPECT_EQ(r.exit_status, s.status) << r.out << r.err;
        EXPECT_NE((s.status == 0 ? r.out : r.err).find(s.said), std::string::npos) << r.out << r.err;
    }
    // Ann's line stays at the top of the file with nothing after the equals sign, though her last
    // key is gone.
    EXPECT_EQ(k.dir.read("users.ini.keys").find("Ann Smith=\n"), 0u) << k.dir.read("users.ini.keys");
    ASSERT_EQ(host({"--remove-user", "Bob", "--users", users}).exit_status, 0);
    // Bob still had his key from KeyBoard, so his line goes with the user and not because it was
    // empty.
    EXPECT_EQ(k.dir.read("users.ini.keys").find("Bob="), std::string::npos) << k.dir.read("users.ini.keys");

    // Ann's key lets her in no more.
    SshBoard board(k.dir, k.users());
    ASSERT_TRUE(board.up()) << board.host().err();
    ProcessResult tried = run_process(board.ssh("Ann Smith", with_key(k.ann_key) + std::vector<std::string>{"--", "x"}));
    // Ann is still in the users file, so it is the missing key that keeps her out.
    EXPECT_NE(tried.err.find("Permission denied"), std::string::npos) << tried.err;
}

}  // namespace
}  // namespace kelmo::test
