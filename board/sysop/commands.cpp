#include "board/sysop/commands.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "board/module_loader.h"
#include "board/session_run.h"
#include "board/start_checks.h"
#include "board/sysop/layout_check.h"

extern char **environ;

namespace kelmo {
namespace {

namespace fs = std::filesystem;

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

int check_settings_command(const Options &o)
{
    std::error_code ec;
    if (!fs::is_directory(o.check_settings, ec)) {
        std::cerr << "bbs-host: settings directory " << o.check_settings << " does not exist\n";
        return 2;
    }
    LayoutCheckInput input{o.check_settings,
                           o.screens_dir.empty() ? o.check_settings : o.screens_dir,
                           o.modules_dir.empty() ? default_module_dir() : fs::path(o.modules_dir)};
    const std::vector<std::string> problems = check_layout(input);
    for (const std::string &line : problems) std::cout << line << "\n";
    return problems.empty() ? 0 : 1;
}

int preview_command(const Options &o)
{
    Options run = o;
    run.settings_dir = o.preview;
    run.modules = {"KELMO"};
    run.user_given = true;
    run.flags = 2;
    run.log_file.clear();
    run.capture_file.clear();
    RunConfig config;
    if (auto problem = prepare_run(run, o.user_given ? o.user : std::string("Guest"), config)) {
        std::cerr << "bbs-host: " << *problem << "\n";
        return 2;
    }
    // Nobody's line: a name the caller's name rule keeps any caller from.
    if (!o.user_given) config.session.caller.assign(1, '\x01');
    PreviewLink link;
    if (run_session(config, link) != 0) return 1;
    const bool keep_bytes = ends_with(o.preview_out, ".ans");
    const std::string ans = keep_bytes ? o.preview_out : o.preview_out + ".ans";
    std::ofstream file(ans, std::ios::binary | std::ios::trunc);
    file << link.painted;
    if (!file.flush()) {
        std::cerr << "bbs-host: cannot write " << ans << "\n";
        return 1;
    }
    file.close();
    if (keep_bytes) return 0;
    bool drawn = draw(ans, o.preview_out);
    std::remove(ans.c_str());
    return drawn ? 0 : 1;
}

}  // namespace kelmo
