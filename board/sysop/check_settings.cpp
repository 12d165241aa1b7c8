#include "board/sysop/check_settings.h"

#include <filesystem>
#include <iostream>

#include "board/doors/door_spec.h"
#include "board/module_loader.h"
#include "board/sysop/layout_check.h"

namespace kelmo {

int check_settings_command(const Options &o)
{
    const std::string &dir = o.check_settings;
    LayoutCheckInput input{dir, o.screens_dir.empty() ? dir : o.screens_dir,
                           o.modules_dir.empty() ? default_module_dir()
                                                 : std::filesystem::path(o.modules_dir)};
    const std::vector<std::string> problems = check_layout(input);
    for (const std::string &line : problems) std::cout << line << "\n";
    // Notes are no fault of the settings: said, never failing the check.
    for (const std::string &line : door_notes(dir)) std::cout << "note: " << line << "\n";
    if (problems.empty()) std::cout << "no problems found in " << dir << "\n";
    return problems.empty() ? 0 : 1;
}

}  // namespace kelmo
