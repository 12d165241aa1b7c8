#include "board/activity_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "board/quoted.h"

namespace kelmo {

ActivityLog::ActivityLog(const std::string &path, int node, std::string caller)
    : fd_(path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)),
      path_(path),
      node_(node),
      caller_(in_quotes(caller))
{
    if (!fd_ && !path.empty())
        throw std::system_error(errno, std::generic_category(), "cannot open log " + path);
}

void ActivityLog::write(std::string_view event) { write_as(node_, event); }

void ActivityLog::write_as(int node, std::string_view event)
{
    if (!fd_) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // After a line cut short the next starts on a line of its own.
    std::string line = (cut_ ? "\n" : "") + std::string(stamp) + " node " + std::to_string(node) +
                       " " + caller_ + ": " + escape_controls(event) + "\n";
    // One write, so that lines of nodes sharing the log never mix; a log
    // that cannot be written must not end the caller's session.
    ssize_t n;
    while ((n = ::write(fd_.get(), line.data(), line.size())) < 0 && errno == EINTR) {}
    if (n == static_cast<ssize_t>(line.size())) {
        if (lost_ > 0) {
            const std::string said = "bbs-host: activity log " + path_ + " written again, " +
                                     std::to_string(lost_) + " lines lost\n";
            static_cast<void>(write_all(STDERR_FILENO, said));
        }
        lost_ = 0;
        cut_ = false;
        return;
    }
    if (n > 0) cut_ = true;
    lost(n < 0 ? errno : ENOSPC);
}

void ActivityLog::lost(int error)
{
    if (lost_++ > 0) return;
    const std::string said = "bbs-host: activity log " + path_ + " is losing lines: " +
                             std::strerror(error) + "\n";
    static_cast<void>(write_all(STDERR_FILENO, said));
}

}  // namespace kelmo
