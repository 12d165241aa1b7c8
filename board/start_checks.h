// What bbs-host checks before it writes anything or serves anyone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board/options.h"
#include "board/path_checks.h"
#include "board/problem.h"
#include "board/caller_session.h"

namespace kelmo {

// The longest settings directory text, final '/' included, whose longest
// settings path still fits the modules' 300-byte path field.
inline constexpr size_t kMaxSettingsDirText = 288;

// What one run serves and to whom; the options give the rest.
struct RunPlan {
    std::string settings_dir;
    std::vector<std::string> modules;
    std::string caller;
    uint32_t flags = 0;
    int node = 1;
    std::optional<double> time_limit;  // minutes; none or 0: never
};

// The plan the options themselves give, for caller.
RunPlan plan_from(const Options &o, const std::string &caller);

// Checks the modules and the settings and screens directories and fills
// config from plan and o; a one-line message naming the problem when
// something is wrong.  The caller's name is checked where it comes from.
Problem prepare_run(const Options &o, const RunPlan &plan, RunConfig &config);

// What a sysop's command needs before it runs.
struct CommandNeeds {
    const std::string Options::*board = nullptr;  // a settings directory
    std::optional<PathWant> users_file = std::nullopt;  // --users, as this command needs it
};

// Nothing unless path is a file of the board in s's settings or screens
// directory, which what (such as "--capture file") must never write over:
// ZUL!KIT.INI, KELMO!.INI or DOORS.INI in any case, there or not, or a
// screen file there under its name in any case.
Problem board_file_problem(const std::string &path, const SessionConfig &s, const std::string &what);

Problem check_needs(const Options &o, const CommandNeeds &needs);

}  // namespace kelmo
