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
#include "board/net/ip_address.h"
#include "board/quoted.h"
#include "board/terminal_mode.h"

namespace kelmo {
namespace {


// Columns of UTF-8 text on the terminal: one a character.
size_t columns_of(std::string_view text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first columns characters of UTF-8 text.
std::string first_columns(std::string_view text, size_t columns)
{
    size_t end = 0;
    for (size_t seen = 0; end < text.size(); ++end)
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == columns) break;
    return std::string(text.substr(0, end));
}

std::string cup(int row, int column)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}


struct TerminalSize {
    int columns = ScreenMirror::kColumns;
    int rows = ScreenMirror::kRows;
};

// The size of the terminal on standard output; the caller's size when it
// is none.
TerminalSize terminal_size()
{
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return {};
    return {size.ws_col, size.ws_row};
}

Charset output_charset(const std::string &option)
{
    return forced_charset(option).value_or(isatty(STDOUT_FILENO) ? locale_charset() : Charset::cp437);
}

// The sysop's terminal while a node is watched: the caller's rows on top,
// kept from scrolling into the status line below them.  On a terminal of
// the caller's 25 rows the status line would cover row 25, so there it is
// shown only on request.
class SpyView {
public:
    SpyView(Charset charset, const WatchGreeting &greeting, TerminalSize size)
        : charset_(charset), rows_(size.rows), columns_(size.columns),
          room_below_(size.rows > ScreenMirror::kRows), status_shown_(room_below_)
    {
        status_ = spy_status_text(greeting.node, greeting.caller, greeting.status.address, !room_below_,
                                  static_cast<size_t>(columns_ - 1));
        write_all(STDOUT_FILENO,
                  "\x1b[0m\x1b[2J\x1b[1;" + std::to_string(ScreenMirror::kRows) + "r");
    }
    ~SpyView()
    {
        write_all(STDOUT_FILENO, "\x1b[r" + cup(rows_, 1) + "\x1b[0m\x1b[2K");
    }
    // The node reads a watcher's keys as UTF-8.
    std::string keys_for_node(std::string_view keys) { return typing_.push(keys); }
    SpyView(const SpyView &) = delete;
    SpyView &operator=(const SpyView &) = delete;

    // The caller's bytes on the terminal, the status line drawn again after
    // them (the caller's screen may have cleared it) and the cursor and pen
    // put back where the caller's are.
    void show(std::string_view cp437)
    {
        mirror_.feed(cp437);
        write_all(STDOUT_FILENO, for_terminal(charset_, cp437) + status_line() + mirror_.cursor() +
                                     mirror_.pen());
    }

    // Shows the status line, or hides it, giving the caller's row back.
    void toggle_status()
    {
        status_shown_ = !status_shown_;
        std::string out;
        if (status_shown_) out = status_line();
        else if (room_below_) out = cup(rows_, 1) + "\x1b[0m\x1b[2K";
        else out = for_terminal(charset_, mirror_.redraw());  // row 25 the caller's again
        write_all(STDOUT_FILENO, out + mirror_.cursor() + mirror_.pen());
    }

private:
    std::string status_line() const
    {
        if (!status_shown_) return "";
        std::string line = status_;
        line.append(static_cast<size_t>(columns_ - 1) - std::min(columns_of(line), static_cast<size_t>(columns_ - 1)), ' ');
        return cup(rows_, 1) + "\x1b[0;7m" + line + "\x1b[0m\x1b[K";
    }

    Charset charset_;
    KeysToUtf8 typing_{charset_};
    std::string status_;
    ScreenMirror mirror_;
    int rows_;
    int columns_;
    bool room_below_;    // the terminal has a row below the caller's 25
    bool status_shown_;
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
            std::string to_node;
            // A NUL would open a command line at the node, not type a key.
            for (char key : keys.substr(0, leave)) {
                if (key == kSpyStatus) view.toggle_status();
                else if (key != kWatchCommand) to_node += key;
            }
            to_node = view.keys_for_node(to_node);
            if (!to_node.empty()) ::send(fd, to_node.data(), to_node.size(), MSG_NOSIGNAL);
            if (leave != std::string_view::npos) return Ending::left;
        }
    }
}

}  // namespace

std::string spy_status_text(int node, const std::string &caller, const std::string &address,
                            bool hide_key, size_t room)
{
    // The address without its port.
    const auto ip = peer_address(address);
    const std::string from = ip ? "  " + ip->text() : "";
    const std::string head = " node " + std::to_string(node) + "  ";
    const std::string name = in_quotes(caller);
    const std::string hide = hide_key ? "  Ctrl-T hides" : "";
    const std::string keys = "  Ctrl-] leaves  Ctrl-K hangs up" + hide;
    std::string line = head + name + from + keys;
    if (columns_of(line) <= room) return line;
    // The keys are what the sysop needs: shorter words for them, then the
    // name cut, then the address left out.
    const std::string short_keys = "  ^] leaves  ^K hangs up" + std::string(hide_key ? "  ^T hides" : "");
    for (const std::string &where : {from, std::string()}) {
        const size_t fixed = columns_of(head + where + short_keys);
        if (fixed + 8 > room) continue;
        const size_t left = room - fixed;
        const std::string shown = columns_of(name) <= left ? name : first_columns(name, left - 4) + "...\"";
        return head + shown + where + short_keys;
    }
    return first_columns(head + name + short_keys, room);
}

int run_spy(int node, const std::string &run_dir, const std::string &charset)
{
    const TerminalSize size = terminal_size();
    if (size.columns < ScreenMirror::kColumns || size.rows < ScreenMirror::kRows) {
        std::cerr << "bbs-host: the spy needs a terminal of " << ScreenMirror::kColumns << "x"
                  << ScreenMirror::kRows << " at least, " << ScreenMirror::kColumns << "x"
                  << ScreenMirror::kRows + 1 << " for its status line (this one is "
                  << size.columns << "x" << size.rows << ")\n";
        return 2;
    }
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
    // Said first, so the node logs a spy, not a --who.
    const std::string announce = std::string(1, kWatchCommand) + std::string(kWatchAnnounce) + "\n";
    if (::send(fd, announce.data(), announce.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(announce.size())) {
        std::cout << "node " << node << ": session ended\n";
        return 0;
    }
    Ending ending;
    {
        RawTerminal raw(STDIN_FILENO);
        SpyView view(output_charset(charset), greeting, size);
        view.show(rest);
        ending = watch(fd, view);
    }
    const std::string which = "node " + std::to_string(node);
    std::cout << (ending == Ending::session_ended ? which + ": session ended\n"
                                                  : "left " + which + "\n");
    return 0;
}

}  // namespace kelmo
