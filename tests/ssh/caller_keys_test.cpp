// Callers' SSH keys: authorized_keys lines read as ssh-keygen reads them,
// odd lines refused with their number, and the keys file kept per caller.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "board/ssh/caller_keys.h"
#include "tests/support/process.h"
#include "tests/support/ssh_keys.h"

namespace kelmo::test {
namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// ssh-keygen's fingerprint of a public key file.
std::string fingerprint_of(const std::string &pub)
{
    const std::string out = run_process({"/usr/bin/ssh-keygen", "-l", "-f", pub}).out;
    const size_t at = out.find("SHA256:");
    return at == std::string::npos ? "" : out.substr(at, out.find(' ', at) - at);
}

TEST(CallerKeys, AuthorizedKeysLinesAreReadAsSshKeygenReadsThem)
{
    TempDir dir;
    const std::string ed = copy_client_key(dir, "ann"), rsa = copy_client_key(dir, "ann-rsa", "rsa"),
                      ecdsa = copy_client_key(dir, "ann-ecdsa", "ecdsa");
    const std::string text = "# Ann's keys\n\n" + read_file(ed + ".pub") + "  " + read_file(rsa + ".pub") +
                             read_file(ecdsa + ".pub").substr(0, read_file(ecdsa + ".pub").size() - 1) + "\r\n";
    auto keys = parse_authorized_keys(text);
    ASSERT_TRUE(keys) << keys.problem();
    ASSERT_EQ(keys->size(), 3u);
    const std::string pubs[] = {ed + ".pub", rsa + ".pub", ecdsa + ".pub"};
    const char *types[] = {"ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*keys)[i].type, types[i]);
        EXPECT_EQ((*keys)[i].fingerprint, fingerprint_of(pubs[i]));
    }
}

TEST(CallerKeys, LinesThatAreNoKeyTheBoardTakesAreRefusedByNumber)
{
    TempDir dir;
    const std::string ed = read_file(copy_client_key(dir, "ann") + ".pub");
    const std::string blob = ed.substr(ed.find(' ') + 1, ed.rfind(' ') - ed.find(' ') - 1);
    const struct {
        std::string text, said;
    } cases[] = {
        {"", "no public key in it"},
        {"# nothing\n\n", "no public key in it"},
        {"from=\"10.0.0.1\" " + ed, "line 1: not \"TYPE KEY [COMMENT]\""},
        {ed + "ssh-dss " + blob + "\n", "line 2: not a key the board takes"},
        {"sk-ssh-ed25519@openssh.com " + blob, "line 1: not a key the board takes"},
        {"ssh-ed25519-cert-v01@openssh.com " + blob, "line 1: not a key the board takes"},
        {"ssh-rsa " + blob, "line 1: not a ssh-rsa key"},
        {"ssh-ed25519 AAAAnotbase64!!", "line 1: not a ssh-ed25519 key"},
        {"ssh-ed25519", "line 1: not \"TYPE KEY [COMMENT]\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto keys = parse_authorized_keys(c.text);
        ASSERT_FALSE(keys);
        EXPECT_NE(keys.problem().find(c.said), std::string::npos) << keys.problem();
    }
}

TEST(CallerKeys, EachCallerHasTheirOwnKeysAddedOnceAndRemovedByFingerprint)
{
    TempDir dir;
    auto ann = parse_authorized_keys(read_file(copy_client_key(dir, "ann") + ".pub") +
                                     read_file(copy_client_key(dir, "ann-rsa", "rsa") + ".pub"));
    auto bob = parse_authorized_keys(read_file(copy_client_key(dir, "bob") + ".pub"));
    ASSERT_TRUE(ann && bob);
    CallerKeys keys(dir.file("users.ini.keys"));
    EXPECT_EQ(keys.add("Ann Smith", *ann, 0640).size(), 2u);
    struct stat st{};
    ASSERT_EQ(stat(dir.file("users.ini.keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_TRUE(keys.add("ann smith", *ann, 0600).empty());  // held already
    EXPECT_EQ(keys.add("Bob", *bob, 0600).size(), 1u);
    EXPECT_EQ(dir.read("users.ini.keys"), "Ann Smith=" + (*ann)[0].type + " " + (*ann)[0].base64 + " " +
                                              (*ann)[1].type + " " + (*ann)[1].base64 + "\nBob=" + (*bob)[0].type +
                                              " " + (*bob)[0].base64 + "\n");
    EXPECT_TRUE(keys.holds("ANN SMITH", (*ann)[1].key.get()));
    EXPECT_FALSE(keys.holds("Ann Smith", (*bob)[0].key.get()));
    EXPECT_FALSE(keys.holds("Bob", (*ann)[0].key.get()));
    EXPECT_FALSE(keys.holds("Nobody", (*ann)[0].key.get()));

    EXPECT_FALSE(keys.remove("Bob", (*ann)[0].fingerprint));  // not his
    EXPECT_TRUE(keys.remove("Ann Smith", (*ann)[0].fingerprint));
    EXPECT_FALSE(keys.holds("Ann Smith", (*ann)[0].key.get()));
    EXPECT_TRUE(keys.holds("Ann Smith", (*ann)[1].key.get()));
    EXPECT_FALSE(keys.remove("Ann Smith", (*ann)[0].fingerprint));
}

}  // namespace
}  // namespace kelmo::test
