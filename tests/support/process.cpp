#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace kelmo::test {

ProcessResult run_process(const std::vector<std::string> &argv, const std::string &input,
                          std::chrono::seconds deadline)
{
    // A program that exits before taking all its input must fail that
    // write, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);

    ProcessResult result;
    size_t written = 0;
    if (input.empty()) close(in[1]);
    int in_fd = input.empty() ? -1 : in[1];
    const auto end = std::chrono::steady_clock::now() + deadline;
    int open_outputs = 2;
    while (open_outputs > 0 && std::chrono::steady_clock::now() < end) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(fds, 3, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                (i == 0 ? out[0] : err[0]) = -1;
                --open_outputs;
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR))) {
            ssize_t n = write(in_fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            if (n < 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    if (out[0] >= 0) close(out[0]);
    if (err[0] >= 0) close(err[0]);
    if (open_outputs > 0) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && open_outputs == 0) result.exit_status = WEXITSTATUS(status);
    return result;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelmo-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string &name, const std::string &bytes) const
{
    std::ofstream(file(name), std::ios::binary) << bytes;
}

std::string TempDir::read(const std::string &name) const
{
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDir::wait_for(const std::string &name, const std::string &what,
                       std::chrono::seconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (read(name).find(what) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        poll(nullptr, 0, 10);
    }
    return true;
}

bool TempDir::exists(const std::string &name) const
{
    return std::filesystem::exists(file(name));
}

void copy_sample_board(const TempDir &dir)
{
    std::filesystem::copy(KELMO_SOURCE_DIR "/sample", dir.path(),
                          std::filesystem::copy_options::recursive);
}

std::vector<std::string> bound_by_permissions(std::vector<std::string> argv)
{
    if (geteuid() != 0) return argv;
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"});
    return argv;
}

std::vector<std::string> log_events(const std::string &log, const std::string &node_and_caller)
{
    const std::regex prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )" + node_and_caller + ": ");
    std::vector<std::string> events;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(std::regex_search(line, prefix)) << line;
        events.push_back(std::regex_replace(line, prefix, ""));
    }
    return events;
}

}  // namespace kelmo::test
