#include "board/start_checks.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "board/caller_name.h"
#include "board/module_loader.h"
#include "host/user_record.h"

namespace kelmo {
namespace {

std::optional<std::string> check_settings_dir(const Options &o, std::string &text)
{
    if (o.settings_dir.empty()) return "no --settings directory given";
    std::error_code ec;
    if (!std::filesystem::is_directory(o.settings_dir, ec))
        return "settings directory " + o.settings_dir + " does not exist";
    if (access(o.settings_dir.c_str(), R_OK | W_OK | X_OK) != 0)
        return "settings directory " + o.settings_dir + " is not readable and writable";
    text = o.settings_dir;
    if (text.back() != '/') text += '/';
    if (text.size() > kMaxSettingsDirText)
        return "settings directory text is " + std::to_string(text.size()) +
               " characters long; at most " + std::to_string(kMaxSettingsDirText) + " fit";
    return std::nullopt;
}

std::optional<std::string> check_modules(const Options &o, const std::filesystem::path &dir)
{
    if (o.modules.empty()) return "no MODULE given";
    for (const std::string &name : o.modules)
        if (!find_module(dir, name))
            return "unknown module " + name + " (none in " + dir.string() + ")";
    return std::nullopt;
}

// Any amount above zero is at least a microsecond: zero means never.
std::chrono::microseconds seconds(double amount)
{
    if (amount <= 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(std::max<int64_t>(1, static_cast<int64_t>(amount * 1e6)));
}

}  // namespace

std::optional<std::string> prepare_run(const Options &o, const std::string &caller,
                                       RunConfig &config)
{
    SessionConfig &s = config.session;
    s.modules_dir = o.modules_dir.empty() ? default_module_dir()
                                          : std::filesystem::path(o.modules_dir);
    if (auto e = check_modules(o, s.modules_dir)) return e;
    if (auto e = check_settings_dir(o, s.settings_dir_text)) return e;
    if (o.door32.empty() && !o.user_given) return "no --user given";
    if (auto e = check_caller_name(caller, o.door32.empty() ? "--user" : "the caller's name")) return e;
    s.screens_dir = o.screens_dir.empty() ? o.settings_dir : o.screens_dir;
    std::error_code ec;
    if (!std::filesystem::is_directory(s.screens_dir, ec))
        return "screens directory " + s.screens_dir.string() + " does not exist";
    s.caller = caller;
    s.flags = o.flags.value_or(0);
    s.idle_timeout = seconds(o.idle_timeout);
    if (o.time_limit && *o.time_limit > 0) s.time_limit = seconds(*o.time_limit * 60);
    if (!o.users_file.empty()) {
        if (!o.new_users && !std::filesystem::is_regular_file(o.users_file, ec))
            return "users file " + o.users_file + " does not exist (add callers with --add-user)";
        config.logon = LogonConfig{o.users_file, o.new_users, o.new_flags};
    }
    for (const std::string &file : {o.log_file, o.users_file})
        if (!file.empty()) s.private_files.emplace_back(file);
    config.modules = o.modules;
    config.log_file = o.log_file;
    config.capture_file = o.capture_file;
    config.node = o.node;
    config.run_dir = o.run_dir;
    return std::nullopt;
}

}  // namespace kelmo
