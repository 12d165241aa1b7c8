#include "board/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "board/quoted.h"
#include "board/systemd_calls.h"

namespace kelmo {
namespace {

// Words that raise an event above info, the first that matches counting.
struct PriorityWord {
    std::string_view words;
    int priority;
};
constexpr PriorityWord kPriorityWords[] = {
    {"cannot ", LOG_ERR},
    {"host failure", LOG_ERR},
    {"killed by signal", LOG_WARNING},
    {"refused", LOG_WARNING},
    {"not found", LOG_WARNING},
    {"is gone", LOG_WARNING},
    {"failed", LOG_NOTICE},
    {"took too long", LOG_NOTICE},
};

// event with its quoted parts (names, paths, texts from outside) taken out.
std::string unquoted(std::string_view event)
{
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < event.size(); ++i) {
        if (quoted && event[i] == '\\') ++i;
        else if (event[i] == '"') quoted = !quoted;
        else if (!quoted) out += event[i];
    }
    return out;
}

}  // namespace

int event_priority(std::string_view event)
{
    const std::string words = unquoted(event);
    for (const PriorityWord &row : kPriorityWords)
        if (words.find(row.words) != std::string::npos) return row.priority;
    return LOG_INFO;
}

bool stderr_is_journal()
{
    const char *stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (stream == nullptr || fstat(STDERR_FILENO, &st) != 0) return false;
    unsigned long long dev = 0, ino = 0;
    return std::sscanf(stream, "%llu:%llu", &dev, &ino) == 2 && dev == st.st_dev && ino == st.st_ino;
}

void say_if_unrecorded(const std::string &path)
{
    struct stat st {};
    if (!path.empty() || stderr_is_journal() || fstat(STDERR_FILENO, &st) != 0 || S_ISSOCK(st.st_mode))
        return;
    static_cast<void>(write_all(STDERR_FILENO, "bbs-host: no activity log: nothing this board does is "
                                               "recorded; give --log FILE (under systemd the journal "
                                               "keeps it)\n"));
}

ActivityLog::ActivityLog(const std::string &path, int node, std::string caller)
    : path_(path), journal_(path.empty() && stderr_is_journal()), node_(node),
      caller_(caller.empty() ? "" : " " + in_quotes(caller))
{
    // Before any node is forked, so that none loads it again.
    if (journal_) load_systemd();
    if (path.empty()) return;
    reopen();
    if (!fd_) throw std::system_error(errno, std::generic_category(), "cannot open log " + path);
}

void ActivityLog::reopen()
{
    Fd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0) return;
    fd_ = std::move(fd);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    cut_ = false;  // a fresh file starts on a line of its own
}

void ActivityLog::follow_path()
{
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) return;
    reopen();
}

void ActivityLog::write(std::string_view event) { write_as(node_, event); }

void ActivityLog::write_as(int node, std::string_view event)
{
    const std::string who = "node " + std::to_string(node) + caller_ + ": ";
    if (journal_) {
        // The event, not where in our sources it was logged.
        const std::string message = "MESSAGE=" + who + escape_controls(event);
        const std::string priority = "PRIORITY=" + std::to_string(event_priority(event));
        const std::string number = "KELMO_NODE=" + std::to_string(node);
        if (systemd_journal_send({message, priority, number})) return;
        // Standard error is the journal's stream: the line still gets there.
        static_cast<void>(write_all(STDERR_FILENO, message.substr(8) + "\n"));
        return;
    }
    if (!fd_) return;
    follow_path();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // After a line cut short the next starts on a line of its own.
    std::string line = (cut_ ? "\n" : "") + std::string(stamp) + " " + who + escape_controls(event) + "\n";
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
