// The activity log's journal side: each event's priority, when the journal
// is standard error, and entries as the journal's protocol has them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "board/activity_log.h"
#include "board/fd.h"
#include "board/journal.h"
#include "tests/support/process.h"

namespace kelmo {
namespace {

TEST(ActivityLogPriority, FollowsTheEventsWordsNotTheTextsQuotedInIt)
{
    struct Case { const char *event; int priority; };
    const Case cases[] = {
        {"session started", LOG_INFO},
        {"module \"KELMO\" cannot be loaded: no such file", LOG_ERR},
        {"host failure, session ended: out of memory", LOG_ERR},
        {"node process ended: killed by signal 11 (Segmentation fault)", LOG_WARNING},
        {"connection from 10.0.0.1:4000 refused: all 4 nodes busy", LOG_WARNING},
        {"screen file \"NEWS.ANS\" not found in /srv/bbs", LOG_WARNING},
        {"log-on failed for \"Bob\" from 10.0.0.1:4000", LOG_NOTICE},
        // A caller's name or a stored text says nothing of how it went.
        {"caller \"cannot refused\" logged on from 10.0.0.1:4000", LOG_INFO},
        {"stored \"Guest\"=\"a \\\"failed\\\" note\" in KELMO!.INI", LOG_INFO},
    };
    for (const Case &c : cases) EXPECT_EQ(event_priority(c.event), c.priority) << c.event;
}

TEST(ActivityLogJournal, IsStandardErrorOnlyWhenJournalStreamNamesIt)
{
    int saved = dup(STDERR_FILENO);
    int file = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(file, STDERR_FILENO);
    struct stat st {};
    fstat(STDERR_FILENO, &st);
    const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    unsetenv("JOURNAL_STREAM");
    const bool unset = stderr_is_journal();
    setenv("JOURNAL_STREAM", other.c_str(), 1);
    const bool elsewhere = stderr_is_journal();
    setenv("JOURNAL_STREAM", mine.c_str(), 1);
    const bool named = stderr_is_journal();
    unsetenv("JOURNAL_STREAM");
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    EXPECT_FALSE(unset);
    EXPECT_FALSE(elsewhere);
    EXPECT_TRUE(named);
}

// A journal of our own: a datagram socket at a path.
class FakeJournal {
public:
    FakeJournal() : path_(dir_.file("socket"))
    {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int big = 4 << 20;
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    const char *path() const { return path_.c_str(); }

    // The next entry: the datagram's bytes, or the file passed with an
    // empty one, read whole once it is sealed against change.
    std::string next(bool &as_file)
    {
        std::string bytes(1 << 20, '\0');
        iovec piece{bytes.data(), bytes.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr m{};
        m.msg_iov = &piece;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_.get(), &m, MSG_DONTWAIT);
        if (n < 0) return "nothing came";
        bytes.resize(static_cast<size_t>(n));
        const cmsghdr *c = CMSG_FIRSTHDR(&m);
        as_file = c != nullptr && c->cmsg_type == SCM_RIGHTS;
        if (!as_file) return bytes;
        int passed = -1;
        std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
        const Fd file(passed);
        const int seals = ::fcntl(file.get(), F_GET_SEALS);
        if ((seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW)) != (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW))
            return "not sealed";
        std::string whole;
        char buffer[65536];
        for (ssize_t r; (r = ::pread(file.get(), buffer, sizeof buffer, static_cast<off_t>(whole.size()))) > 0;)
            whole.append(buffer, static_cast<size_t>(r));
        return bytes.empty() ? whole : "bytes beside the file";
    }

private:
    test::TempDir dir_;
    std::string path_;
    Fd fd_;
};

TEST(Journal, EachEntryIsOneDatagramAndAValueWithALineBreakGoesWithItsLength)
{
    FakeJournal journal;
    ASSERT_TRUE(journal_send({{"MESSAGE", "node 1 \"Ann\": session started"}, {"PRIORITY", "6"}},
                             journal.path()));
    ASSERT_TRUE(journal_send({{"MESSAGE", "two\nlines"}, {"KELMO_NODE", "12"}}, journal.path()));
    bool as_file = true;
    EXPECT_EQ(journal.next(as_file), "MESSAGE=node 1 \"Ann\": session started\nPRIORITY=6\n");
    EXPECT_FALSE(as_file);
    const std::string nine("\x09\0\0\0\0\0\0\0", 8);  // the value's length, little-endian
    EXPECT_EQ(journal.next(as_file), "MESSAGE\n" + nine + "two\nlines\nKELMO_NODE=12\n");
    EXPECT_FALSE(as_file);
}

TEST(Journal, AnEntryTooBigForADatagramGoesAsASealedFileAndNoJournalIsSaid)
{
    FakeJournal journal;
    const std::string huge(2 << 20, 'x');
    ASSERT_TRUE(journal_send({{"MESSAGE", huge}}, journal.path()));
    bool as_file = false;
    EXPECT_EQ(journal.next(as_file), "MESSAGE=" + huge + "\n");
    EXPECT_TRUE(as_file);
    test::TempDir none;
    EXPECT_FALSE(journal_send({{"MESSAGE", "lost"}}, none.file("socket").c_str()));
}

}  // namespace
}  // namespace kelmo
