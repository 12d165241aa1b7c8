#include "board/console/spy_client.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string_view>

#include "board/charset.h"
#include "board/console/screen_mirror.h"
#include "board/console/watch_socket.h"
#include "board/fd.h"
#include "board/quoted.h"
#include "board/terminal_mode.h"

namespace kelmo {
namespace {


std::string cup(int row, int column)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}


Charset output_charset(const std::string &option)
{
    return forced_charset(option).value_or(isatty(STDOUT_FILENO) ? locale_charset() : Charset::cp437);
}

// The sysop's terminal while a node is watched: the caller's rows on top,
// kept from scrolling into the status line below them.
class SpyView {
public:
    SpyView(Charset charset, std::string status) : charset_(charset), status_(std::move(status))
    {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 1 && size.ws_col > 0) {
            rows_ = size.ws_row;
            columns_ = size.ws_col;
        }
        const int caller_rows = std::min(ScreenMirror::kRows, rows_ - 1);
        write_all(STDOUT_FILENO, "\x1b[0m\x1b[2J\x1b[1;" + std::to_string(caller_rows) + "r");
    }
    ~SpyView()
    {
        write_all(STDOUT_FILENO, "\x1b[r" + cup(rows_, 1) + "\x1b[0m\x1b[2K");
    }
    SpyView(const SpyView &) = delete;
    SpyView &operator=(const SpyView &) = delete;

    // The caller's bytes on the terminal, the status line drawn again after
    // them (the caller's screen may have cleared it) and the cursor and pen
    // put back where the caller's are.
    void show(std::string_view cp437)
    {
        mirror_.feed(cp437);
        std::string out = for_terminal(charset_, cp437);
        std::string line = status_.substr(0, static_cast<size_t>(columns_ - 1));
        line.resize(static_cast<size_t>(columns_ - 1), ' ');
        out += cup(rows_, 1) + "\x1b[0;7m" + line + "\x1b[0m\x1b[K";
        write_all(STDOUT_FILENO, out + mirror_.cursor() + mirror_.pen());
    }

private:
    Charset charset_;
    std::string status_;
    ScreenMirror mirror_;
    int rows_ = ScreenMirror::kRows;
    int columns_ = ScreenMirror::kColumns;
};

enum class Ending { session_ended, left };

// Serves the node's bytes and the sysop's keys until one side is done.
Ending watch(int fd, SpyView &view)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return Ending::left;
        }
        char buffer[4096];
        if (fds[0].revents != 0) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0 && !(n < 0 && errno == EINTR)) return Ending::session_ended;
            if (n > 0) view.show(std::string_view(buffer, static_cast<size_t>(n)));
        }
        if (fds[1].revents != 0) {
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0 && !(n < 0 && errno == EINTR)) return Ending::left;
            std::string_view keys(buffer, n > 0 ? static_cast<size_t>(n) : 0);
            size_t leave = keys.find(kSpyLeave);
            std::string to_node(keys.substr(0, leave));
            // A NUL would open a command line at the node, not type a key.
            std::erase(to_node, kWatchCommand);
            if (!to_node.empty()) ::send(fd, to_node.data(), to_node.size(), MSG_NOSIGNAL);
            if (leave != std::string_view::npos) return Ending::left;
        }
    }
}

}  // namespace

std::string spy_status_text(int node, const std::string &caller)
{
    return " node " + std::to_string(node) + "  " + in_quotes(caller) + "  Ctrl-] leaves  Ctrl-K hangs up";
}

int run_spy(int node, const std::string &run_dir, const std::string &charset)
{
    const std::string path = node_socket_path(run_dir_or_default(run_dir), node);
    const Fd socket = connect_watch_socket(path);
    if (!socket) {
        std::cerr << "bbs-host: " << watch_unreachable(node, path, errno) << "\n";
        return 2;
    }
    const int fd = socket.get();
    WatchGreeting greeting;
    std::string rest;
    if (!read_watch_greeting(fd, greeting, rest)) {
        std::cerr << "bbs-host: node " << node << " refused to be watched (" << path << ")\n";
        return 2;
    }
    Ending ending;
    {
        RawTerminal raw(STDIN_FILENO);
        SpyView view(output_charset(charset), spy_status_text(greeting.node, greeting.caller));
        view.show(rest);
        ending = watch(fd, view);
    }
    const std::string which = "node " + std::to_string(node);
    std::cout << (ending == Ending::session_ended ? which + ": session ended\n"
                                                  : "left " + which + "\n");
    return 0;
}

}  // namespace kelmo
