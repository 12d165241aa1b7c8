// The menu functions this host performs for a module, by number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "board/host_side.h"

namespace kelmo {

// What a menu function may ask of the session it runs in.
class MenuHost {
public:
    virtual ~MenuHost() = default;
    // Shows the screen file named (a plain file name).
    virtual Status show_screen(const std::string &name) = 0;
    virtual Status send_text(std::string_view text) = 0;
    // Returns once the caller typed a key.
    virtual Status wait_for_key() = 0;
    // Runs the named plug-in nested inside the running one.
    virtual Status run_nested(const std::string &module) = 0;
    // Runs the door of the board's DOORS.INI named.
    virtual Status run_door(const std::string &name) = 0;
};

// What a function's option text names, for the sysop's layout check.
enum class MenuOption : uint8_t { text, screen_file, module, door };

struct MenuFunction {
    int16_t number;
    Status (*perform)(MenuHost &host, const std::string &option);
    MenuOption option = MenuOption::text;
};

// Every menu function, by number.
std::span<const MenuFunction> menu_functions();

// The function with that number, or nullptr.
const MenuFunction *find_menu_function(int16_t number);

}  // namespace kelmo
