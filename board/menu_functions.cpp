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

const MenuFunction kMenuFunctions[] = {
    {0, "does nothing", do_nothing},
    {1, "shows the screen file named by the option text", show_screen},
    {2, "prints the option text and a line break", print_line},
    {3, "prints the option text (or \"Press any key\") and waits for a key", pause_for_key},
    {4, "runs the plug-in named by the option text", run_module},
};

}  // namespace

std::span<const MenuFunction> menu_functions() { return kMenuFunctions; }

const MenuFunction *find_menu_function(int16_t number)
{
    for (const MenuFunction &f : kMenuFunctions)
        if (f.number == number) return &f;
    return nullptr;
}

}  // namespace kelmo
