// bbs-host: loads plug-in modules and runs them for one caller.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <system_error>

#include "board/activity_log.h"
#include "board/caller_link.h"
#include "board/module_loader.h"
#include "board/options.h"
#include "board/session.h"
#include "board/terminal_mode.h"
#include "host/user_record.h"

namespace kelmo {
namespace {

// The longest settings directory text, final '/' included, whose longer
// settings path still fits the modules' 300-byte path field.
constexpr size_t kMaxSettingsDirText = 288;

struct StartError {
    std::string message;
};

std::optional<StartError> check_settings_dir(const Options &o, std::string &text)
{
    if (o.settings_dir.empty()) return StartError{"no --settings directory given"};
    std::error_code ec;
    if (!std::filesystem::is_directory(o.settings_dir, ec))
        return StartError{"settings directory " + o.settings_dir + " does not exist"};
    if (access(o.settings_dir.c_str(), R_OK | W_OK | X_OK) != 0)
        return StartError{"settings directory " + o.settings_dir + " is not readable and writable"};
    text = o.settings_dir;
    if (text.back() != '/') text += '/';
    if (text.size() > kMaxSettingsDirText)
        return StartError{"settings directory text is " + std::to_string(text.size()) +
                          " characters long; at most " +
                          std::to_string(kMaxSettingsDirText) + " fit"};
    return std::nullopt;
}

std::optional<StartError> check_user(const Options &o)
{
    if (!o.user_given) return StartError{"no --user given"};
    if (o.user.empty()) return StartError{"the --user name is empty"};
    if (o.user.size() >= static_cast<size_t>(kUserNameField))
        return StartError{"the --user name is longer than " +
                          std::to_string(kUserNameField - 1) + " characters"};
    return std::nullopt;
}

std::optional<StartError> check_modules(const Options &o, const std::filesystem::path &dir)
{
    if (o.modules.empty()) return StartError{"no MODULE given"};
    for (const std::string &name : o.modules)
        if (!find_module(dir, name))
            return StartError{"unknown module " + name + " (none in " + dir.string() + ")"};
    return std::nullopt;
}

// Everything is checked before anything is written.
std::optional<StartError> prepare(const Options &o, SessionConfig &config)
{
    config.modules_dir = o.modules_dir.empty() ? default_module_dir()
                                               : std::filesystem::path(o.modules_dir);
    if (auto e = check_modules(o, config.modules_dir)) return e;
    if (auto e = check_settings_dir(o, config.settings_dir_text)) return e;
    if (auto e = check_user(o)) return e;
    config.screens_dir = o.screens_dir.empty() ? o.settings_dir : o.screens_dir;
    std::error_code ec;
    if (!std::filesystem::is_directory(config.screens_dir, ec))
        return StartError{"screens directory " + config.screens_dir.string() + " does not exist"};
    config.caller = o.user;
    config.flags = o.flags;
    return std::nullopt;
}

Charset output_charset(const std::string &option)
{
    if (option == "utf8") return Charset::utf8;
    if (option == "cp437") return Charset::cp437;
    return isatty(STDOUT_FILENO) ? locale_charset() : Charset::cp437;
}

int run(const Options &o, SessionConfig config)
{
    ActivityLog log_off;
    std::optional<ActivityLog> log_file;
    if (!o.log_file.empty()) log_file.emplace(o.log_file, o.node, o.user);
    ActivityLog &log = log_file ? *log_file : log_off;
    std::ofstream capture;
    if (!o.capture_file.empty()) {
        capture.open(o.capture_file, std::ios::binary | std::ios::trunc);
        if (!capture) throw std::system_error(errno, std::generic_category(),
                                              "cannot write capture " + o.capture_file);
    }
    RawTerminal raw(STDIN_FILENO);
    FdLink link(STDIN_FILENO, STDOUT_FILENO, output_charset(o.charset));
    Session session(std::move(config), link, log, capture.is_open() ? &capture : nullptr);
    log.write("session started");
    int status = 0;
    for (const std::string &name : o.modules) {
        RunOutcome outcome = session.run_module(name);
        if (outcome == RunOutcome::unknown_version) {
            std::cerr << "bbs-host: module " << name
                      << " does not speak this host's interface version\n";
            status = 1;
            break;
        }
        if (outcome == RunOutcome::failed || outcome == RunOutcome::not_found) {
            std::cerr << "bbs-host: module " << name << " could not be run; see the log\n";
            status = 1;
            break;
        }
        if (session.caller_gone()) break;
    }
    log.write(session.caller_gone() ? "caller gone, session ended" : "session ended");
    return status;
}

}  // namespace
}  // namespace kelmo

int main(int argc, char **argv)
{
    using namespace kelmo;
    // A closed connection shows as a failed write or end of input, which
    // ends the session in order; neither signal may kill the host first.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    auto parsed = parse_options(argc, argv);
    if (auto *message = std::get_if<std::string>(&parsed)) {
        std::cerr << "bbs-host: " << *message << " (see --help)\n";
        return 2;
    }
    const Options &options = std::get<Options>(parsed);
    if (options.help) {
        std::cout << usage_text();
        return 0;
    }
    SessionConfig config;
    if (auto error = prepare(options, config)) {
        std::cerr << "bbs-host: " << error->message << "\n";
        return 2;
    }
    try {
        return run(options, std::move(config));
    } catch (const std::exception &e) {
        std::cerr << "bbs-host: " << e.what() << "\n";
        return 2;
    }
}
