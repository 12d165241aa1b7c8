// A door's program that runs with rights of its own (setuid or setgid, as
// NetHack is setgid games to write its scores), or a script that starts
// one: under a service unit with NoNewPrivileges=yes the rights are not
// given, and such a program cannot reach its own files.
#pragma once

#include <string>

#include "board/problem.h"

namespace kelmo {

// Nothing unless program (a door's program, as door_program found it) is
// setuid or setgid, or is a script that starts one by a path its text
// gives (its own variables expanded: HACKDIR=/usr/lib/x, $HACKDIR/prog);
// else one line naming the program, the user or group it runs as, and the
// README's drop-in for the packaged units.
Problem setid_program_note(const std::string &program);

}  // namespace kelmo
