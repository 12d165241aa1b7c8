#include "board/sysop/command_table.h"

#include <unistd.h>

#include <iostream>

#include "board/console/spy_client.h"
#include "board/console/watch_socket.h"
#include "board/sysop/check_settings.h"
#include "board/sysop/preview.h"
#include "board/sysop/user_admin.h"

namespace kelmo {
namespace {

// A board's nodes are found in its own run directory unless told where.
int spy(const Options &o)
{
    if (o.run_dir.empty() && o.settings_dir.empty()) {
        std::cerr << "bbs-host: --spy needs the board's --settings DIR (or --run-dir DIR)\n";
        return 2;
    }
    return run_spy(o.spy, o.run_dir.empty() ? board_run_dir(o.settings_dir) : o.run_dir,
                   o.charset);
}

int add(const Options &o)
{
    return add_user({o.users_file, o.add_user, o.flags}, STDIN_FILENO, std::cout, std::cerr);
}

int remove(const Options &o) { return remove_user(o.users_file, o.remove_user, std::cout, std::cerr); }

constexpr SysopCommand kCommands[] = {
    {Mode::spy, "--spy", {}, spy},
    {Mode::add_user, "--add-user", {.users_file = true}, add},
    {Mode::remove_user, "--remove-user", {.users_file = true}, remove},
    {Mode::check_settings, "--check-settings", {.board = &Options::check_settings},
     check_settings_command},
    {Mode::preview, "--preview", {.board = &Options::preview}, preview_command},
};

}  // namespace

std::span<const SysopCommand> sysop_commands() { return kCommands; }

const SysopCommand *find_sysop_command(Mode mode)
{
    for (const SysopCommand &command : kCommands)
        if (command.mode == mode) return &command;
    return nullptr;
}

}  // namespace kelmo
