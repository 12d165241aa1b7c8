#include "board/start_checks.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "board/console/watch_socket.h"
#include "board/fd.h"
#include "board/file_names.h"
#include "board/module_loader.h"
#include "board/path_checks.h"
#include "host/user_record.h"
#include "settings/settings.h"

namespace kelmo {
namespace {

Problem check_settings_dir(const std::string &dir, std::string &text)
{
    if (dir.empty()) return "no --settings directory given";
    if (auto problem = path_problem(dir, PathWant::directory, "settings directory")) return problem;
    if (access(dir.c_str(), R_OK | W_OK | X_OK) != 0)
        return "settings directory " + dir + " is not readable and writable";
    text = dir;
    if (text.back() != '/') text += '/';
    if (text.size() > kMaxSettingsDirText)
        return "settings directory text is " + std::to_string(text.size()) +
               " characters long; at most " + std::to_string(kMaxSettingsDirText) + " fit";
    return std::nullopt;
}

Problem check_modules(const std::vector<std::string> &modules,
                                         const std::filesystem::path &dir)
{
    if (modules.empty()) return "no MODULE given";
    if (auto e = path_problem(dir.string(), PathWant::directory, "modules directory")) return e;
    for (const std::string &name : modules)
        if (!find_module(dir, name))
            return "unknown module " + name + " (none in " + dir.string() + ")";
    return std::nullopt;
}

// The users file callers log on against, found and read now rather than
// by each caller: none yet is fine only with --new-users.
Problem users_file_problem(const Options &o)
{
    const std::string &path = o.users_file;
    if (auto e = path_problem(path, o.new_users ? PathWant::new_file : PathWant::file, "users file"))
        return e->ends_with("does not exist") && !o.new_users ? *e + " (add callers with --add-user)" : e;
    if (!Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) && errno != ENOENT)
        return "users file " + path + " cannot be read: " + std::strerror(errno);
    return std::nullopt;
}

// Any amount above zero is at least a microsecond: zero means never.
std::chrono::microseconds seconds(double amount)
{
    if (amount <= 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(std::max<int64_t>(1, static_cast<int64_t>(amount * 1e6)));
}

}  // namespace

RunPlan plan_from(const Options &o, const std::string &caller)
{
    return RunPlan{o.settings_dir, o.modules, caller, o.flags.value_or(0), o.node, o.time_limit};
}

Problem prepare_run(const Options &o, const RunPlan &plan, RunConfig &config)
{
    SessionConfig &s = config.session;
    s.modules_dir = o.modules_dir.empty() ? default_module_dir()
                                          : std::filesystem::path(o.modules_dir);
    if (auto e = check_modules(plan.modules, s.modules_dir)) return e;
    if (auto e = check_settings_dir(plan.settings_dir, s.settings_dir_text)) return e;
    s.screens_dir = o.screens_dir.empty() ? plan.settings_dir : o.screens_dir;
    if (auto e = path_problem(s.screens_dir, PathWant::directory, "screens directory")) return e;
    if (auto e = board_file_problem(o.capture_file, s, "--capture file")) return e;
    if (auto e = board_file_problem(o.log_file, s, "--log file")) return e;
    s.caller = plan.caller;
    s.flags = plan.flags;
    s.idle_timeout = seconds(o.idle_timeout);
    if (plan.time_limit && *plan.time_limit > 0) s.time_limit = seconds(*plan.time_limit * 60);
    if (!o.users_file.empty()) {
        if (auto e = users_file_problem(o)) return e;
        config.logon = LogonConfig{o.users_file, o.new_users, o.new_flags};
    }
    // Callers are known again by name only with a users file; a browser's
    // page by its token on any board.
    config.resume = std::chrono::seconds(o.resume);
    for (const std::string &file : {o.log_file, o.users_file})
        if (!file.empty()) s.private_files.emplace_back(file);
    config.modules = plan.modules;
    config.log_file = o.log_file;
    config.capture_file = o.capture_file;
    config.node = plan.node;
    config.run_dir = o.run_dir.empty() ? board_run_dir(plan.settings_dir) : o.run_dir;
    config.run_dir_given = !o.run_dir.empty();
    return std::nullopt;
}

Problem board_file_problem(const std::string &path, const SessionConfig &s, const std::string &what)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string name = fs::path(path).filename().string();
    const bool screen = name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".ans") == 0;
    const bool settings = strcasecmp(name.c_str(), kKitFile) == 0 ||
                          strcasecmp(name.c_str(), kChoicesFile) == 0 || strcasecmp(name.c_str(), "DOORS.INI") == 0;
    if (!screen && !settings) return std::nullopt;
    fs::path dir = fs::path(path).parent_path();
    if (dir.empty()) dir = ".";
    // The board finds its files in any case: a new KELMO.ANS beside its
    // kelmo.ans would be the one it shows.  Its settings files are its own
    // even while missing.
    for (const fs::path &board : {fs::path(s.settings_dir_text), s.screens_dir})
        if (fs::equivalent(dir, board, ec) &&
            (settings || find_file_nocase(board, name, FileKind::any)))
            return what + " " + path + " is one of the board's files in " + board.string() + "; give another name";
    return std::nullopt;
}

Problem check_needs(const Options &o, const CommandNeeds &needs)
{
    if (needs.board)
        if (auto e = path_problem(o.*needs.board, PathWant::directory, "settings directory")) return e;
    if (needs.users_file) return path_problem(o.users_file, *needs.users_file, "users file");
    return std::nullopt;
}

}  // namespace kelmo
