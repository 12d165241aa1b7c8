// The sysop's commands of bbs-host, one row each: run instead of serving callers.
#pragma once

#include <span>

#include "board/options.h"
#include "board/start_checks.h"

namespace kelmo {

struct SysopCommand {
    Mode mode;              // selected by its option's row in board/options.cpp, which names it
    CommandNeeds needs;     // checked before it runs
    int (*run)(const Options &o);  // the exit status; one line on standard error for a failure
};

std::span<const SysopCommand> sysop_commands();

// The command of mode, or nullptr when mode serves callers.
const SysopCommand *find_sysop_command(Mode mode);

}  // namespace kelmo
