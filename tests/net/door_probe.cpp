// A door for the board's tests: writes what it was given (descriptors,
// environment, arguments, working directory, its session and terminal, the
// drop file's directory) to a report file, says "probe ready" to the
// caller, reads one line and says it back.
//
//   door_probe REPORT DROP-DIR [--ignore-hup | --winch] [ARG...]
//
// --winch: after "probe ready" it waits for its terminal's window to change
// and says the new one.

#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern char **environ;

namespace {

volatile sig_atomic_t resized = 0;
void on_winch(int) { resized = 1; }

void report(const char *path, const char *drop_dir, int argc, char **argv)
{
    std::string open_fds;  // listed before the report is opened
    DIR *fds = opendir("/proc/self/fd");
    for (dirent *e; (e = readdir(fds)) != nullptr;)
        if (e->d_name[0] != '.' && std::stoi(e->d_name) != dirfd(fds)) open_fds += "fd " + std::string(e->d_name) + "\n";
    closedir(fds);
    std::ofstream out(path);
    out << open_fds;
    for (char **e = environ; *e != nullptr; ++e) out << "env " << *e << "\n";
    for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << "\n";
    char cwd[4096];
    out << "cwd " << (getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
    out << "leader " << (getsid(0) == getpid()) << "\n";
    winsize ws{};
    if (ioctl(0, TIOCGWINSZ, &ws) == 0) out << "window " << ws.ws_col << "x" << ws.ws_row << "\n";
    struct stat st {};
    if (stat(drop_dir, &st) == 0) out << "drop-dir-mode " << std::oct << (st.st_mode & 0777) << std::dec << "\n";
    // A BBSDEV.DRP as the door finds it: its lines, how they end, its mode.
    const char *bbsdev = std::getenv("BBSDEV_DRP");
    std::ifstream drop(bbsdev != nullptr ? bbsdev : "/nonexistent");
    bool crlf = true;
    for (std::string line; std::getline(drop, line);) {
        crlf = crlf && !line.empty() && line.back() == '\r';
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out << "bbsdev " << line << "\n";
    }
    if (bbsdev != nullptr && stat(bbsdev, &st) == 0)
        out << "bbsdev-crlf " << crlf << "\nbbsdev-mode " << std::oct << (st.st_mode & 0777) << "\n";
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) return 2;
    const bool ignore_hup = argc > 3 && std::strcmp(argv[3], "--ignore-hup") == 0;
    if (ignore_hup) signal(SIGHUP, SIG_IGN);
    const bool winch = argc > 3 && std::strcmp(argv[3], "--winch") == 0;
    if (winch) signal(SIGWINCH, on_winch);
    report(argv[1], argv[2], argc, argv);
    struct stat st {};
    const int fd = fstat(3, &st) == 0 && S_ISSOCK(st.st_mode) ? 3 : 0;
    const int out = fd == 3 ? 3 : 1;
    const char ready[] = "probe ready\r\n";
    if (write(out, ready, sizeof ready - 1) < 0) return 3;
    while (winch && !resized) pause();
    winsize ws{};
    if (winch && ioctl(0, TIOCGWINSZ, &ws) == 0) {
        const std::string now = "probe window " + std::to_string(ws.ws_col) + "x" + std::to_string(ws.ws_row) + "\r\n";
        if (write(out, now.data(), now.size()) < 0) return 3;
    }
    std::string line;
    for (char c; read(fd, &c, 1) == 1 && c != '\r' && c != '\n';) line += c;
    const std::string said = "probe got: " + line + "\r\n";
    if (write(out, said.data(), said.size()) < 0 && !ignore_hup) return 3;
    while (ignore_hup) pause();  // only SIGKILL ends it
    return 7;
}
