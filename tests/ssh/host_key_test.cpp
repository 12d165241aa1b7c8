// The SSH front's host key: made once with safe permissions, the same on
// every later start, and refused when unsafe or unreadable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

#include "board/ssh/host_key.h"
#include "tests/support/process.h"

namespace kelmo::test {
namespace {

TEST(HostKey, IsMadeOnceOwnerOnlyAndKeptAfterwards)
{
    TempDir dir;
    const std::string path = dir.file("host_key");
    HostKey first = load_or_make_host_key(path);
    EXPECT_TRUE(first.made);
    ASSERT_NE(first.key, nullptr);
    EXPECT_EQ(ssh_key_type(first.key.get()), SSH_KEYTYPE_ED25519);
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    HostKey again = load_or_make_host_key(path);
    EXPECT_FALSE(again.made);
    EXPECT_EQ(again.fingerprint, first.fingerprint);
    EXPECT_EQ(ssh_key_cmp(again.key.get(), first.key.get(), SSH_KEY_CMP_PRIVATE), 0);
    // Nothing is left beside it from the making.
    EXPECT_EQ(run_process({"/bin/sh", "-c", "ls " + dir.path()}).out, "host_key\n");

    // The fingerprint is the one an SSH client shows for it.
    ProcessResult shown = run_process({"/usr/bin/ssh-keygen", "-l", "-f", path});
    EXPECT_NE(shown.out.find(" " + first.fingerprint + " "), std::string::npos) << shown.out;
}

TEST(HostKey, UnsafeOrUnusableFilesAreRefused)
{
    struct Case {
        const char *what;
        const char *setup;  // shell commands run in the directory
        const char *key;
        const char *said;
    };
    const Case cases[] = {
        {"readable by the group", "ssh-keygen -q -t ed25519 -N '' -f key && chmod 640 key", "key",
         "group or others"},
        {"not a key", "echo hello > key", "key", "not a private key"},
        {"behind a pass phrase", "ssh-keygen -q -t ed25519 -N secretphrase -f key", "key",
         "not a private key"},
        {"a directory", "mkdir key", "key", "not a plain file"},
        {"in no directory", "true", "none/key", "No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string script = "cd " + dir.path() + " && umask 077 && " + c.setup;
        ASSERT_EQ(run_process({"/bin/sh", "-c", script}).exit_status, 0);
        const std::string path = dir.file(c.key);
        try {
            load_or_make_host_key(path);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kelmo::test
