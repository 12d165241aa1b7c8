// bbs-host --check-settings DIR: the layout check run for the sysop.
#pragma once

#include "board/options.h"

namespace kelmo {

// One line per layout problem on standard output, then the doors' notes
// ("note: ..."), then "no problems found in DIR" when there were none;
// exit status 0 when clean, 1 with problems (notes are none).
int check_settings_command(const Options &o);

}  // namespace kelmo
