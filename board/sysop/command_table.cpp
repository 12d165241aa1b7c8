#include "board/sysop/command_table.h"

#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>

#include "board/console/board_dirs.h"
#include "board/console/spy_client.h"
#include "board/console/watch_socket.h"
#include "board/console/who_and_kick.h"
#include "board/sysop/check_settings.h"
#include "board/sysop/door_doctor.h"
#include "board/sysop/preview.h"
#include "board/ssh/ssh_program.h"
#include "board/sysop/user_admin.h"

namespace kelmo {
namespace {

// The sysop's commands find nodes by the board's settings directory (all
// its boards) or in the run directory given.
Problem where_untold(const Options &o)
{
    if (!o.run_dir.empty() || !o.settings_dir.empty()) return std::nullopt;
    return options_selecting(mode_bit(o.mode)) + " needs the board's --settings DIR (or --run-dir DIR)";
}

// The run directory holding the node --spy or --kick names.
Result<std::string> node_dir(const Options &o, int node)
{
    if (auto problem = where_untold(o)) return Failed{*problem};
    return node_run_dir(node, o.run_dir, o.settings_dir);
}

// A command that could not start: its one line, and status 2.
int refused(const std::string &problem)
{
    std::cerr << "bbs-host: " << problem << "\n";
    return 2;
}

int spy(const Options &o)
{
    const auto dir = node_dir(o, o.spy);
    return dir ? run_spy(o.spy, *dir, o.charset) : refused(dir.problem());
}

int who(const Options &o)
{
    if (auto problem = where_untold(o)) return refused(*problem);
    return run_who(o.run_dir, o.settings_dir, std::cout, std::cerr);
}

int kick(const Options &o)
{
    const auto dir = node_dir(o, o.kick);
    return dir ? run_kick(o.kick, *dir, o.message, std::cout, std::cerr) : refused(dir.problem());
}

int add(const Options &o)
{
    return add_user({o.users_file, o.add_user, o.flags}, STDIN_FILENO, std::cout, std::cerr);
}

int remove(const Options &o) { return remove_user(o.users_file, o.remove_user, std::cout, std::cerr); }

// The SSH front's program does it: only it loads the SSH library.
int key_command(const Options &o, const char *command, const std::string &name)
{
    exec_key_command(command, o.users_file, name, o.key_argument);
}

int add_key(const Options &o) { return key_command(o, "--add-key", o.add_key); }
int remove_key(const Options &o) { return key_command(o, "--remove-key", o.remove_key); }

constexpr SysopCommand kCommands[] = {
    {Mode::spy, {}, spy},
    {Mode::who, {}, who},
    {Mode::kick, {}, kick},
    {Mode::add_user, {.users_file = PathWant::new_file}, add},
    {Mode::remove_user, {.users_file = PathWant::file}, remove},
    {Mode::add_key, {.users_file = PathWant::file}, add_key},
    {Mode::remove_key, {.users_file = PathWant::file}, remove_key},
    {Mode::check_settings, {.board = &Options::check_settings}, check_settings_command},
    {Mode::preview, {.board = &Options::preview}, preview_command},
    {Mode::check_door, {.board = &Options::settings_dir}, check_door_command},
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
