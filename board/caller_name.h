// The one rule for a caller's name, wherever it comes from: --user, a drop
// file, log-on, sign-up, the sysop's user commands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "board/ini_store.h"
#include "board/problem.h"

namespace kelmo {

inline constexpr size_t kMaxCallerName = 35;

// Why name cannot be a caller's name ("it is empty", ...), or nullopt when
// it can: 1 to 35 bytes, no control (below 0x20, 0x7F, and the C1 controls:
// U+0080..U+009F in a UTF-8 name, the bytes 0x80..0x9F in any other, which
// terminals and the log obey too), no blank at either end.
// What is left that a settings file cannot hold as it stands ('=', ';'
// and the like) the store escapes.
Problem bad_caller_name(std::string_view name);

// Names are UTF-8.  One whose bytes are not (stored, or from a drop file,
// before that) is read as PC bytes (code page 437) and given in UTF-8 when
// that fits kMaxCallerName, else as it stands.
std::string caller_name_as_utf8(std::string_view name);

// The line a settings file (the users file, a module's) keeps for the
// caller of UTF-8 name: under name itself, else under its PC bytes when it
// was stored so, before keys were read as UTF-8 (a key there that reads as
// UTF-8 is another name's).  Throws as ini_find.
std::optional<IniEntry> find_caller_line(const std::string &path, std::string_view name);

// The message for a name bad_caller_name refuses: what (such as "--user")
// and the name quoted, then why; nullopt when the name is good.
Problem check_caller_name(std::string_view name, std::string_view what);

}  // namespace kelmo
