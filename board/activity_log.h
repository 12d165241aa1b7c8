// The activity log: one line per event, "YYYY-MM-DD HH:MM:SS node N "caller":
// event", appended with one write so that nodes sharing a log never
// interleave within a line.
#pragma once

#include <string>
#include <string_view>

#include "board/fd.h"

namespace kelmo {

class ActivityLog {
public:
    ActivityLog() = default;  // logs nothing
    // Opens path for appending (an empty path: logs nothing); throws
    // std::system_error when it cannot.
    ActivityLog(const std::string &path, int node, std::string caller);
    ActivityLog(const ActivityLog &) = delete;
    ActivityLog &operator=(const ActivityLog &) = delete;

    // Control bytes and bytes that are not UTF-8 in event are written \xNN.
    // A line the log cannot take (a full disk) is lost, not held back: the
    // first loss is said on standard error, and so is the first line
    // written again after it.
    void write(std::string_view event);
    // An event of another node with this log's caller (a listener's lines).
    void write_as(int node, std::string_view event);

private:
    void lost(int error);

    Fd fd_;
    std::string path_;
    int node_ = 0;
    std::string caller_;
    unsigned long lost_ = 0;  // lines lost since the last one written
    bool cut_ = false;        // the file ends within a line cut short
};

}  // namespace kelmo
