#include "board/sysop/preview.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "board/fd.h"
#include "board/caller_name.h"
#include "board/path_checks.h"
#include "board/caller_session.h"
#include "board/start_checks.h"

extern char **environ;

namespace kelmo {
namespace {

// A caller who sees the first screen and is gone at the first wait for a key.
class PreviewLink : public CallerLink {
public:
    std::string painted;
    bool receive(std::string &, size_t, std::chrono::microseconds) override { return false; }
    bool send(std::string_view bytes) override
    {
        painted += bytes;
        return true;
    }
    std::string gone_reason() const override { return "preview taken"; }
};

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() &&
           std::equal(tail.rbegin(), tail.rend(), text.rbegin(),
                      [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

// Draws the bytes in ans as the picture out with ansilove.
Problem draw(const std::string &ans, const std::string &out)
{
    const char *argv[] = {"ansilove", "-q", "-o", out.c_str(), ans.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "ansilove", &actions, nullptr,
                               const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return "cannot run ansilove (Debian package ansilove) to draw " + out +
               "; --out FILE.ans keeps the bytes instead";
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    return "ansilove could not draw " + out;
}

}  // namespace

Problem check_screen_out(const std::string &out)
{
    if (auto problem = path_problem(out, PathWant::new_file, "--out file")) return problem;
    std::error_code ec;
    const bool exists = std::filesystem::exists(out, ec);
    std::filesystem::path dir = std::filesystem::path(out).parent_path();
    if (dir.empty()) dir = std::filesystem::current_path(ec);
    if (access(exists ? out.c_str() : dir.c_str(), W_OK) != 0)
        return "cannot write " + out + ": " + std::strerror(errno);
    return std::nullopt;
}

namespace {

Problem write_file(const std::string &path, const std::string &bytes, const std::string &named)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    if (file.flush()) return std::nullopt;
    const int error = errno;
    return "cannot write " + named + ": " + (error != 0 ? std::strerror(error) : "the write failed");
}

// The picture drawn from bytes through a file of its own in the temporary directory.
Problem draw_picture(const std::string &bytes, const std::string &out)
{
    std::string ans = (std::filesystem::temp_directory_path() / "kelmo-preview-XXXXXX.ans").string();
    if (!Fd(mkstemps(ans.data(), 4)))
        return "cannot make a file to draw " + out + " from: " + std::strerror(errno);
    Problem problem = write_file(ans, bytes, ans);
    if (!problem) problem = draw(ans, out);
    std::remove(ans.c_str());
    return problem;
}

}  // namespace

Problem write_screen(const std::string &bytes, const std::string &out)
{
    return ends_with(out, ".ans") ? write_file(out, bytes, out) : draw_picture(bytes, out);
}

int preview_command(const Options &o)
{
    const std::string &out = o.preview_out;
    if (auto problem = check_screen_out(out)) {
        std::cerr << "bbs-host: " << *problem << "\n";
        return 2;
    }
    // Nobody's line: a name no caller can have.
    const std::string caller = o.user_given ? o.user : std::string("\x01");
    if (o.user_given)
        if (auto problem = check_caller_name(o.user, "--user")) {
            std::cerr << "bbs-host: " << *problem << "\n";
            return 2;
        }
    // Flags that pass the choice screen's gate; no log or capture of the run.
    RunPlan plan{o.preview, {"KELMO"}, caller, 2, o.node, o.time_limit};
    RunConfig config;
    if (auto problem = prepare_run(o, plan, config)) {
        std::cerr << "bbs-host: " << *problem << "\n";
        return 2;
    }
    if (auto problem = board_file_problem(out, config.session, "--out file")) {
        std::cerr << "bbs-host: " << *problem << "\n";
        return 2;
    }
    config.log_file.clear();
    config.capture_file.clear();
    PreviewLink link;
    if (run_session(config, link) != 0) return 1;
    const Problem problem = write_screen(link.painted, out);
    if (problem) {
        std::cerr << "bbs-host: " << *problem << "\n";
        return 1;
    }
    std::cout << "wrote " << out << "\n";
    return 0;
}

}  // namespace kelmo
