// A door's command that hands text to a shell as code (sh -c 'WORD'): the
// board runs no shell itself, but a placeholder inside that word is read
// by the shell the command starts, so a caller's name there is obeyed.
#pragma once

#include <string>
#include <string_view>

namespace kelmo {

// The placeholder letters ("u", "fu") a command puts inside the code word
// of a shell it runs: sh, bash, dash, zsh, ksh and the like, by any path,
// with -c among its options (-c, -ec, -o pipefail -c), or script's or
// su's -c CODE, also behind env, nice, nohup, setsid, stdbuf or timeout.  Each letter once, in the order
// first met; empty when it runs no shell so, or the code holds none, or
// the command cannot be split.
std::string placeholders_in_shell_code(std::string_view command);

// The first byte of text that a shell reading it as code would take for
// more than a letter (; & | < > ( ) $ ` \ " ' * ? [ ] # ~ { } ! and
// control bytes), or 0 when there is none.  Blanks part words but run
// nothing, and pass.
char shell_special_byte(std::string_view text);

// The --check-settings line for a command with placeholders in a shell's
// code (name: the door's name), or empty.
std::string shell_code_warning(std::string_view name, std::string_view command);

}  // namespace kelmo
