#include "board/activity_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

}  // namespace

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
    : fd_(path.empty() ? -1 : ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)),
      node_(node),
      caller_(log_quoted(caller))
{
    if (fd_ < 0 && !path.empty())
        throw std::system_error(errno, std::generic_category(), "cannot open log " + path);
}

ActivityLog::~ActivityLog()
{
    if (fd_ >= 0) ::close(fd_);
}

void ActivityLog::write(std::string_view event) { write_as(node_, event); }

void ActivityLog::write_as(int node, std::string_view event)
{
    if (fd_ < 0) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = std::string(stamp) + " node " + std::to_string(node) + " " +
                       caller_ + ": " + std::string(event) + "\n";
    // A log that cannot be written must not end the caller's session.
    ssize_t ignored = ::write(fd_, line.data(), line.size());
    (void)ignored;
}

}  // namespace kelmo
