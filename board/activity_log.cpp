#include "board/activity_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

namespace kelmo {

namespace {

bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

void append_escaped(std::string &out, unsigned char c)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    out += hex;
}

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

int open_log(const std::string &path)
{
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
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

std::string escape_controls(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if (control_byte(c)) append_escaped(out, c);
        else out += static_cast<char>(c);
    }
    return out;
}

std::string log_quoted(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (control_byte(c)) {
            append_escaped(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + '"';
}

ActivityLog::ActivityLog(const std::string &path, int node, std::string caller)
    : path_(path), journal_(path.empty() && stderr_is_journal()), node_(node), caller_(log_quoted(caller))
{
    if (path.empty()) return;
    reopen();
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open log " + path);
}

ActivityLog::~ActivityLog()
{
    if (fd_ >= 0) ::close(fd_);
}

void ActivityLog::reopen()
{
    int fd = open_log(path_);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        return;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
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
    const std::string who = "node " + std::to_string(node) + " " + caller_ + ": ";
    if (journal_) {
        const std::string message = who + std::string(event);
        sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=%d", event_priority(event),
                        "KELMO_NODE=%d", node, nullptr);
        return;
    }
    if (fd_ < 0) return;
    follow_path();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + " " + who + std::string(event) + "\n";
    // A log that cannot be written must not end the caller's session.
    ssize_t ignored = ::write(fd_, line.data(), line.size());
    (void)ignored;
}

}  // namespace kelmo
