// What the settings store's tests share: a scratch directory, whole-file
// reads and writes, and work done in a child under a deadline.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace kelmo::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

inline void spit(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "ini_store_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string &name) const { return (dir_ / name).string(); }

    std::set<std::string> entries(const fs::path &under = {}) const
    {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_ / under))
            names.insert(entry.path().filename().string());
        return names;
    }

    fs::path dir_;
};

// Runs body in a forked child and returns what it returned: "" for
// success, else what went wrong.  A child still running at the deadline is
// killed, and so is one that would block for good on what is tested.
inline std::string in_child(std::chrono::seconds limit, const std::function<std::string()> &body)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) return "no fork";
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string result;
        try {
            result = body();
        } catch (const std::exception &e) {
            result = std::string("threw: ") + e.what();
        } catch (...) {
            result = "threw";
        }
        for (std::string_view left = result; !left.empty();) {
            const ssize_t n = ::write(pipe_fds[1], left.data(), left.size());
            if (n <= 0) break;
            left.remove_prefix(static_cast<size_t>(n));
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string result;
    bool finished = false;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        if (p.revents == 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (n <= 0) {
            finished = n == 0;
            break;
        }
        result.append(chunk, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (!finished) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!finished) return "did not finish within " + std::to_string(limit.count()) + " s";
    if (WIFSIGNALED(status)) return "died of signal " + std::to_string(WTERMSIG(status));
    return result;
}

}  // namespace kelmo::test
