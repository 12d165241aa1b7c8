// The activity log's journal side: each event's priority, and when the
// journal is standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "board/activity_log.h"

namespace kelmo {
namespace {

TEST(ActivityLogPriority, FollowsTheEventsWordsNotTheTextsQuotedInIt)
{
    struct Case { const char *event; int priority; };
    // In the last row "failed" stands between escaped quotes within a quoted text. A scan that
    // took the first inner quote for the end of the text would see the word and pick a priority
    // other than LOG_INFO.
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
    // The old standard error is kept in a duplicate, because the first dup2 below replaces it and
    // the second must put it back.
    int saved = dup(STDERR_FILENO);
    int file = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(file, STDERR_FILENO);
    struct stat st {};
    fstat(STDERR_FILENO, &st);
    // JOURNAL_STREAM holds the device and inode as decimal numbers with a colon between. The other
    // value differs in the inode alone, so comparing just the device would not pass.
    const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    unsetenv("JOURNAL_STREAM");
    // The three answers are taken while standard error is still /dev/null, since mine describes it
    // only until it is put back.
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

}  // namespace
}  // namespace kelmo
