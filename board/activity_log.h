// The activity log: one line per event, "YYYY-MM-DD HH:MM:SS node N "caller":
// event", appended with one write so that nodes sharing a log never
// interleave within a line.
#pragma once

#include <string>
#include <string_view>

namespace kelmo {

// text with every control byte (C0, DEL and the C1 range 0x80-0x9F, which
// an 8-bit terminal obeys) as \xNN, safe to show on the sysop's terminal.
std::string escape_controls(std::string_view text);

// text in double quotes with '"', '\' and control bytes escaped.
std::string log_quoted(std::string_view text);

class ActivityLog {
public:
    ActivityLog() = default;  // logs nothing
    // Opens path for appending (an empty path: logs nothing); throws
    // std::system_error when it cannot.
    ActivityLog(const std::string &path, int node, std::string caller);
    ~ActivityLog();
    ActivityLog(const ActivityLog &) = delete;
    ActivityLog &operator=(const ActivityLog &) = delete;

    void write(std::string_view event);
    // An event of another node with this log's caller (a listener's lines).
    void write_as(int node, std::string_view event);

private:
    int fd_ = -1;
    int node_ = 0;
    std::string caller_;
};

}  // namespace kelmo
