// kelmo-oneliners: the sample board's door, a wall of one-liners.  Reads
// its DOOR32.SYS, greets the caller with the minutes left, shows the wall's
// last ten lines, lets the caller add one (stored under a lock) and waits
// for a key.  The caller is on standard input and output (comm type 0, a
// terminal) or on the socket the drop file names (comm type 2).
//
//   kelmo-oneliners DOOR32.SYS WALL-FILE

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr size_t kShown = 10;
constexpr size_t kLongest = 60;

struct Caller {
    int in = 0, out = 1;
    bool telnet = false;  // on a socket: 0xFF is doubled on the way out
    std::string name;
    long minutes = 0;
};

bool read_drop_file(const char *path, Caller &caller)
{
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 11 && std::getline(file, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        lines.push_back(line);
    }
    if (lines.size() < 9) return false;
    if (lines[0] == "2") {
        caller.in = caller.out = std::atoi(lines[1].c_str());
        caller.telnet = true;
    }
    caller.name = lines[6];
    caller.minutes = std::atol(lines[8].c_str());
    return true;
}

void say(const Caller &c, std::string text)
{
    for (size_t at = 0; c.telnet && (at = text.find('\xff', at)) != std::string::npos; at += 2)
        text.insert(at, 1, '\xff');
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(c.out, text.data() + done, text.size() - done);
        if (n <= 0) std::exit(0);  // the caller is gone
        done += static_cast<size_t>(n);
    }
}

// The caller's next byte, telnet commands skipped; exits when the caller
// is gone.
unsigned char key(const Caller &c)
{
    enum { data, command, option, sub, sub_command } state = data;
    for (;;) {
        unsigned char b;
        if (::read(c.in, &b, 1) != 1) std::exit(0);
        switch (state) {
        case data:
            if (b != 0xFF) return b;
            state = command;
            break;
        case command:
            if (b == 0xFF) return b;
            state = b == 0xFA ? sub : b >= 0xFB ? option : data;
            break;
        case option: state = data; break;
        case sub: if (b == 0xFF) state = sub_command; break;
        case sub_command: state = b == 0xF0 ? data : sub; break;
        }
    }
}

std::string read_line(const Caller &c)
{
    std::string line;
    for (;;) {
        const unsigned char b = key(c);
        if (b == '\r' || b == '\n') return line;
        if ((b == 0x08 || b == 0x7F) && !line.empty()) {
            line.pop_back();
            say(c, "\b \b");
        } else if (b >= 0x20 && b != 0x7F && b != 0xFF && line.size() < kLongest) {
            line += static_cast<char>(b);
            say(c, std::string(1, static_cast<char>(b)));
        }
    }
}

std::deque<std::string> last_lines(const char *wall)
{
    std::deque<std::string> lines;
    const int fd = ::open(wall, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lines;
    ::flock(fd, LOCK_SH);
    std::ifstream file(wall);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
        if (lines.size() > kShown) lines.pop_front();
    }
    ::close(fd);
    return lines;
}

bool add_line(const char *wall, const std::string &line)
{
    const int fd = ::open(wall, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return false;
    const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char **argv)
{
    Caller c;
    if (argc != 3 || !read_drop_file(argv[1], c)) {
        std::fprintf(stderr, "usage: kelmo-oneliners DOOR32.SYS WALL-FILE\n");
        return 2;
    }
    termios saved{};
    const bool terminal = ::tcgetattr(c.in, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        ::cfmakeraw(&raw);
        ::tcsetattr(c.in, TCSANOW, &raw);
    }
    say(c, "\x1b[0m\x1b[2J\x1b[H\x1b[1;33m\xcd\xcd The one-liners wall \xcd\xcd\x1b[0m\r\n\r\n");
    say(c, "Hello " + c.name + ", you have " + std::to_string(c.minutes) + " minutes left.\r\n\r\n");
    for (const std::string &line : last_lines(argv[2])) say(c, "  " + line + "\r\n");
    say(c, "\r\nYour line (Enter alone adds none): ");
    const std::string line = read_line(c);
    if (!line.empty()) {
        say(c, add_line(argv[2], c.name + ": " + line + "\n") ? "\r\nOn the wall now.\r\n"
                                                              : "\r\nThe wall cannot take it now.\r\n");
    } else {
        say(c, "\r\n");
    }
    say(c, "Press any key to leave the wall.");
    for (unsigned char b = '\n'; b == '\n' || b == '\0';) b = key(c);  // the rest of a CR LF
    say(c, "\r\n");
    if (terminal) ::tcsetattr(c.in, TCSANOW, &saved);
    return 0;
}
