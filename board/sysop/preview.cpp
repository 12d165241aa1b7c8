#include "board/sysop/preview.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include "board/caller_name.h"
#include "board/path_checks.h"
#include "board/session_run.h"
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
bool draw(const std::string &ans, const std::string &out)
{
    const char *argv[] = {"ansilove", "-q", "-o", out.c_str(), ans.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, "ansilove", &actions, nullptr,
                               const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::cerr << "bbs-host: cannot run ansilove (Debian package ansilove) to draw " << out
                  << "; --out FILE.ans keeps the bytes instead\n";
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::cerr << "bbs-host: ansilove could not draw " << out << "\n";
    return false;
}

}  // namespace

int preview_command(const Options &o)
{
    const std::string &out = o.preview_out;
    if (auto problem = path_problem(out, PathWant::new_file, "--out file")) {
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
    config.log_file.clear();
    config.capture_file.clear();
    PreviewLink link;
    if (run_session(config, link) != 0) return 1;
    const bool keep_bytes = ends_with(out, ".ans");
    const std::string ans = keep_bytes ? out : out + ".ans";
    std::ofstream file(ans, std::ios::binary | std::ios::trunc);
    file << link.painted;
    if (!file.flush()) {
        const int error = errno;
        std::cerr << "bbs-host: cannot write " << out << ": "
                  << (error != 0 ? std::strerror(error) : "the write failed") << "\n";
        return 1;
    }
    file.close();
    bool written = keep_bytes || draw(ans, out);
    if (!keep_bytes) std::remove(ans.c_str());
    if (written) std::cout << "wrote " << out << "\n";
    return written ? 0 : 1;
}

}  // namespace kelmo
