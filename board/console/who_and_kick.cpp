#include "board/console/who_and_kick.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "board/console/board_dirs.h"
#include "board/console/watch_socket.h"
#include "board/fd.h"
#include "board/quoted.h"

namespace kelmo {
namespace {

constexpr std::chrono::seconds kKickWait{10};

// Why another user's nodes cannot be seen.
std::string not_yours(const std::string &what, const std::string &path)
{
    return what + " " + owner_of(path) + "'s: run --who as that user or as root";
}

// The node numbers of node-N.sock files in dir, in order; false when dir
// cannot be read (a missing one has none).
bool node_numbers(const std::string &dir, std::vector<int> &nodes, std::string &problem)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        if (errno == ENOENT) return true;
        problem = errno == EACCES ? not_yours("the nodes in " + dir + " are", dir)
                                  : "cannot read " + dir + ": " + std::strerror(errno);
        return false;
    }
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (!name.starts_with("node-") || !name.ends_with(".sock")) continue;
        const std::string digits = name.substr(5, name.size() - 10);
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        nodes.push_back(std::stoi(digits));
    }
    closedir(d);
    std::sort(nodes.begin(), nodes.end());
    return true;
}

std::string clock_time(long long since)
{
    const std::time_t t = static_cast<std::time_t>(since);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string padded(std::string text, size_t width)
{
    if (text.size() < width) text.resize(width, ' ');
    return text + "  ";
}

std::string who_line(const WatchGreeting &g)
{
    // What a node says is shown, never obeyed, by the sysop's terminal.
    return padded(std::to_string(g.node), 4) + padded(escape_controls(g.status.kind), 10) +
           padded(in_quotes(g.caller), 20) + padded(escape_controls(g.status.address), 22) +
           padded(clock_time(g.status.since), 19) + padded(std::to_string(g.status.idle), 4) +
           escape_controls(g.status.module) +
           (g.status.away >= 0 ? "  detached " + std::to_string(g.status.away) + " s" : "");
}

// The lines of the nodes in dir; what keeps some from being read said in
// problems.
std::vector<std::string> who_lines(const std::string &dir, std::vector<std::string> &problems)
{
    std::vector<int> nodes;
    std::string problem;
    std::vector<std::string> lines;
    if (!node_numbers(dir, nodes, problem)) {
        problems.push_back(problem);
        return lines;
    }
    bool refused = false;
    for (int node : nodes) {
        const std::string path = node_socket_path(dir, node);
        struct stat st {};
        // A node lets in its own user and root only.
        if (lstat(path.c_str(), &st) == 0 && st.st_uid != geteuid() && geteuid() != 0) {
            if (!refused) problems.push_back(not_yours("the nodes in " + dir + " are", path));
            refused = true;
            continue;
        }
        const Fd fd = connect_watch_socket(path);
        WatchGreeting greeting;
        std::string rest;
        if (fd && read_watch_greeting(fd.get(), greeting, rest)) lines.push_back(who_line(greeting));
    }
    return lines;
}

void print_table(const std::vector<std::string> &lines, std::ostream &out)
{
    if (lines.empty()) {
        out << "nobody is on\n";
        return;
    }
    out << padded("node", 4) << padded("kind", 10) << padded("caller", 20) << padded("address", 22)
        << padded("since", 19) << padded("idle", 4) << "module\n";
    for (const std::string &line : lines) out << line << "\n";
}

}  // namespace

int run_who(const std::string &run_dir, const std::string &settings_dir, std::ostream &out,
            std::ostream &err)
{
    std::vector<std::string> problems;
    const std::vector<BoardDir> boards =
        run_dir.empty() ? boards_of(settings_dir, problems) : std::vector<BoardDir>{{run_dir, ""}};
    // Boards with callers, and listeners running with none.
    std::vector<std::pair<const BoardDir *, std::vector<std::string>>> shown;
    size_t callers = 0;
    for (const BoardDir &board : boards) {
        std::vector<std::string> lines = who_lines(board.path, problems);
        callers += lines.size();
        if (!lines.empty() || !board.listening.empty()) shown.emplace_back(&board, std::move(lines));
    }
    for (const std::string &problem : problems) err << "bbs-host: " << problem << "\n";
    if (callers == 0 && !problems.empty()) return 2;
    if (shown.size() <= 1) {
        print_table(shown.empty() ? std::vector<std::string>() : shown.front().second, out);
    } else {
        for (size_t i = 0; i < shown.size(); ++i) {
            out << (i == 0 ? "" : "\n") << "board " << board_name(*shown[i].first) << ":\n";
            print_table(shown[i].second, out);
        }
    }
    return problems.empty() ? 0 : 2;
}

int run_kick(int node, const std::string &run_dir, const std::string &message, std::ostream &out,
             std::ostream &err)
{
    const std::string path = node_socket_path(run_dir_or_default(run_dir), node);
    const Fd fd = connect_watch_socket(path);
    if (!fd) {
        err << "bbs-host: " << watch_unreachable(node, path, errno) << "\n";
        return 2;
    }
    WatchGreeting greeting;
    std::string rest;
    if (!read_watch_greeting(fd.get(), greeting, rest)) {
        err << "bbs-host: node " << node << " refused the sysop (" << path << ")\n";
        return 2;
    }
    std::string command(1, kWatchCommand);
    command += std::string(kKickCommand) + message + "\n";
    if (::send(fd.get(), command.data(), command.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(command.size())) {
        err << "bbs-host: node " << node << " went away before the call could be ended\n";
        return 1;
    }
    // The node closes every spy once the session has ended.
    const auto deadline = std::chrono::steady_clock::now() + kKickWait;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            err << "bbs-host: node " << node << " did not end the call within 10 s\n";
            return 1;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    out << "node " << node << ": " << in_quotes(greeting.caller) << " hung up\n";
    return 0;
}

}  // namespace kelmo
