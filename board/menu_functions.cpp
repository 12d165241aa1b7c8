/*
 * Carries out a numbered menu function by passing its option text to the MenuHost.
 * ModuleServices::menu_function finds the row by number, then calls its perform with itself as the
 * host.
 */
#include "board/menu_functions.h"

namespace kelmo {
namespace {

Status do_nothing(MenuHost &, const std::string &) { return Status::go_on; }

Status show_screen(MenuHost &host, const std::string &option)
{
    return host.show_screen(option);
}

Status print_line(MenuHost &host, const std::string &option)
{
    return host.send_text(option + "\r\n");
}

// Any status but go_on from the prompt or the wait ends the pause as caller_gone, so the closing
// line break follows a real key.
Status pause_for_key(MenuHost &host, const std::string &option)
{
    if (host.send_text(option.empty() ? "Press any key" : option) != Status::go_on)
        return Status::caller_gone;
    if (host.wait_for_key() != Status::go_on) return Status::caller_gone;
    return host.send_text("\r\n");
}

Status run_module(MenuHost &host, const std::string &option)
{
    return host.run_nested(option);
}

Status run_door(MenuHost &host, const std::string &option)
{
    return host.run_door(option);
}

// A row without a MenuOption gets the struct's default, text.
const MenuFunction kMenuFunctions[] = {
    {0, do_nothing},
    {1, show_screen, MenuOption::screen_file},
    {2, print_line},     // the option text and a line break
    {3, pause_for_key},  // the option text (or "Press any key"), then a key
    {4, run_module, MenuOption::module},  // nested
    {5, run_door, MenuOption::door},      // from DOORS.INI
};

}  // namespace

std::span<const MenuFunction> menu_functions() { return kMenuFunctions; }

// The pointer leads into the static table, so it stays valid and is not the caller's to free.
const MenuFunction *find_menu_function(int16_t number)
{
    for (const MenuFunction &f : kMenuFunctions)
        if (f.number == number) return &f;
    return nullptr;
}

}  // namespace kelmo
