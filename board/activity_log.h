// The activity log: one line per event, "YYYY-MM-DD HH:MM:SS node N "caller":
// event" ("node N: event" for what names no caller: a listener whose
// callers log on or are named by their boards, a caller not yet logged
// on), appended with one write so that nodes sharing a log never
// interleave within a line; or, with no log file under systemd, one journal
// entry per event with its priority.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "board/fd.h"

namespace kelmo {

// The syslog priority of an event, from the words outside its quoted
// parts: failures are errors, refusals and crashes warnings, the rest info.
int event_priority(std::string_view event);

// Whether standard error is the journal stream systemd gave this process
// (JOURNAL_STREAM names its device and inode).
bool stderr_is_journal();

// Says once on standard error, for a board run by hand or in a container,
// that a log of path records nothing: no file given and standard error not
// the journal.  Not when standard error is a socket (inetd's: the caller's).
void say_if_unrecorded(const std::string &path);

class ActivityLog {
public:
    ActivityLog() = default;  // logs nothing
    // Opens path for appending; throws std::system_error when it cannot.  An
    // empty path logs to the journal when standard error is the journal
    // stream, else nothing.
    // caller empty: lines of the second form above.
    ActivityLog(const std::string &path, int node, std::string caller);
    ActivityLog(const ActivityLog &) = delete;
    ActivityLog &operator=(const ActivityLog &) = delete;

    // Control bytes and bytes that are not UTF-8 in event are written \xNN.
    // Each line goes to the file its path names now: one renamed or removed
    // (log rotation) is followed by a new one at the path.  A line the log
    // cannot take (a full disk) is lost, not held back: the first loss is
    // said on standard error, and so is the first line written again after it.
    void write(std::string_view event);
    // An event of another node with this log's caller (a listener's lines).
    void write_as(int node, std::string_view event);
    // Opens the path afresh (on SIGHUP), keeping the old file when it cannot.
    void reopen();

private:
    void follow_path();
    void lost(int error);

    Fd fd_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    bool journal_ = false;
    int node_ = 0;
    std::string caller_;
    unsigned long lost_ = 0;  // lines lost since the last one written
    bool cut_ = false;        // the file ends within a line cut short
};

}  // namespace kelmo
