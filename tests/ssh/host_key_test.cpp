// The SSH front's host keys: all three kinds made once with safe
// permissions, the same on every later start, a sysop's own key kept, and
// files or directories others could change refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "board/ssh/algorithms.h"
#include "board/ssh/host_key.h"
#include "tests/support/process.h"
#include "tests/support/ssh_keys.h"

namespace kelmo::test {
namespace {

std::string run_in(const TempDir &dir, const std::string &script)
{
    ProcessResult r = run_process({"/bin/sh", "-c", "cd " + dir.path() + " && umask 077 && " + script});
    EXPECT_EQ(r.exit_status, 0) << script << ": " << r.err;
    return r.out;
}

TEST(HostKey, AllThreeKindsAreMadeOnceOwnerOnlyAndKeptAfterwards)
{
    TempDir dir;
    const std::string path = dir.file("host_key");
    auto first = load_or_make_host_keys(path);
    ASSERT_TRUE(first) << first.problem();
    ASSERT_EQ(first->size(), 3u);
    const struct {
        const char *file, *kind;
        ssh_keytypes_e type;
        const char *shown;  // by ssh-keygen -l
    } expected[] = {
        {"host_key", "Ed25519", SSH_KEYTYPE_ED25519, "256 "},
        {"host_key.rsa", "RSA", SSH_KEYTYPE_RSA, "3072 "},
        {"host_key.ecdsa", "ECDSA", SSH_KEYTYPE_ECDSA_P256, "256 "},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].file);
        const HostKey &key = (*first)[i];
        EXPECT_TRUE(key.made);
        EXPECT_EQ(key.path, dir.file(expected[i].file));
        EXPECT_EQ(key.kind, expected[i].kind);
        EXPECT_EQ(ssh_key_type(key.key.get()), expected[i].type);
        struct stat st{};
        ASSERT_EQ(stat(key.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The fingerprint is the one an SSH client shows for it.
        ProcessResult shown = run_process({"/usr/bin/ssh-keygen", "-l", "-f", key.path});
        EXPECT_EQ(shown.out.rfind(expected[i].shown + key.fingerprint + " ", 0), 0u) << shown.out;
    }
    auto again = load_or_make_host_keys(path);
    ASSERT_TRUE(again) << again.problem();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE((*again)[i].made);
        EXPECT_EQ((*again)[i].fingerprint, (*first)[i].fingerprint);
        EXPECT_EQ(ssh_key_cmp((*again)[i].key.get(), (*first)[i].key.get(), SSH_KEY_CMP_PRIVATE), 0);
    }
    // Nothing is left beside them from the making.
    EXPECT_EQ(run_in(dir, "ls"), "host_key\nhost_key.ecdsa\nhost_key.rsa\n");
}

TEST(HostKey, ASysopsOwnKeyIsUsedAsItIsAndTheOtherKindsMadeBeside)
{
    TempDir dir;
    // An ECDSA key of another curve, made as ssh-keygen makes it.
    run_in(dir, "ssh-keygen -q -t ecdsa -b 384 -N '' -f mine");
    copy_host_keys(dir, "kept");
    run_in(dir, "cp -p kept.rsa mine.rsa");
    auto keys = load_or_make_host_keys(dir.file("mine"));
    ASSERT_TRUE(keys) << keys.problem();
    ASSERT_EQ(keys->size(), 3u);
    EXPECT_EQ((*keys)[0].kind, "ECDSA");
    EXPECT_EQ(ssh_key_type((*keys)[0].key.get()), SSH_KEYTYPE_ECDSA_P384);
    EXPECT_FALSE((*keys)[0].made);
    EXPECT_EQ((*keys)[1].path, dir.file("mine.ed25519"));
    EXPECT_TRUE((*keys)[1].made);
    EXPECT_EQ((*keys)[2].path, dir.file("mine.rsa"));
    EXPECT_FALSE((*keys)[2].made);
    EXPECT_FALSE(dir.exists("mine.ecdsa"));
}

TEST(HostKey, UnsafeOrUnusableFilesAreRefusedWithTheReason)
{
    struct Case {
        const char *what;
        const char *setup;  // shell commands run in the directory
        const char *key;
        const char *said;
        bool needs_root = false;  // to give a file away
    };
    const Case cases[] = {
        {"readable by the group", "ssh-keygen -q -t ed25519 -N '' -f key && chmod 640 key", "key",
         "group or others may read it"},
        {"not a key", "echo hello > key", "key", "not a private key"},
        {"behind a pass phrase", "ssh-keygen -q -t ed25519 -N secretphrase -f key", "key", "not a private key"},
        {"a directory", "mkdir key", "key", "not a plain file"},
        {"in no directory", "true", "none/key", "No such file or directory"},
        {"a symbolic link", "ssh-keygen -q -t ed25519 -N '' -f real && ln -s real key", "key",
         "a symbolic link"},
        {"in a directory all may write", "mkdir open && chmod 777 open", "open/key",
         "may be written by group or others"},
        {"in a directory the group may write", "mkdir shared && chmod 770 shared", "shared/key",
         "may be written by group or others"},
        {"the wrong kind beside it", "ssh-keygen -q -t ed25519 -N '' -f key && cp key key.rsa", "key",
         "an Ed25519 key, where an RSA key belongs"},
        {"owned by another user", "ssh-keygen -q -t ed25519 -N '' -f key && chown nobody key", "key",
         "owned by user", true},
        {"in another user's directory", "mkdir theirs && chown nobody theirs", "theirs/key",
         "belongs to another user", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && geteuid() != 0) continue;  // only root can give a file away
        TempDir dir;
        run_in(dir, c.setup);
        const std::string path = dir.file(c.key);
        auto keys = load_or_make_host_keys(path);
        ASSERT_FALSE(keys) << "accepted";
        EXPECT_NE(keys.problem().find(c.said), std::string::npos) << keys.problem();
        EXPECT_NE(keys.problem().find(dir.path()), std::string::npos) << keys.problem();
        // Nothing was made where it was refused.
        EXPECT_FALSE(dir.exists(std::string(c.key) + ".ecdsa"));
    }
}

TEST(SshAlgorithms, EveryListNamesAlgorithmsAndLegacyOnlyAddsAfterTheModernOnes)
{
    for (const AlgorithmList &list : algorithm_lists()) {
        SCOPED_TRACE(list.what);
        const std::string modern = offered(list, false), legacy = offered(list, true);
        for (const std::string &names : {modern, legacy}) {
            EXPECT_FALSE(names.empty());
            EXPECT_EQ(names.find(",,"), std::string::npos) << names;
            EXPECT_NE(names.front(), ',');
            EXPECT_NE(names.back(), ',');
        }
        EXPECT_EQ(legacy.rfind(modern, 0), 0u) << legacy;
        for (const char *old : {"sha1", "cbc", "ssh-rsa"})
            EXPECT_EQ(modern.find(old), std::string::npos) << old << " in " << modern;
    }
    // The bind takes every one of them, legacy or not.
    for (bool legacy : {false, true}) {
        ssh_bind bind = ssh_bind_new();
        EXPECT_EQ(set_algorithms(bind, legacy), std::nullopt);
        ssh_bind_free(bind);
    }
}

}  // namespace
}  // namespace kelmo::test
