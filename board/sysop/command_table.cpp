#include "board/sysop/command_table.h"

#include <unistd.h>

#include <iostream>

#include "board/console/spy_client.h"
#include "board/console/who_and_kick.h"
#include "board/sysop/check_settings.h"
#include "board/sysop/preview.h"
#include "board/sysop/user_admin.h"

namespace kelmo {
namespace {

int spy(const Options &o) { return run_spy(o.spy, o.run_dir, o.charset); }

int who(const Options &o) { return run_who(o.run_dir, std::cout, std::cerr); }

int kick(const Options &o) { return run_kick(o.kick, o.run_dir, o.message, std::cout, std::cerr); }

int add(const Options &o)
{
    return add_user({o.users_file, o.add_user, o.flags}, STDIN_FILENO, std::cout, std::cerr);
}

int remove(const Options &o) { return remove_user(o.users_file, o.remove_user, std::cout, std::cerr); }

constexpr SysopCommand kCommands[] = {
    {Mode::spy, "--spy", {}, spy},
    {Mode::who, "--who", {}, who},
    {Mode::kick, "--kick", {}, kick},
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
