// What bbs-host checks before it writes anything or serves anyone.
#pragma once

#include <optional>
#include <string>

#include "board/options.h"
#include "board/session_run.h"

namespace kelmo {

// The longest settings directory text, final '/' included, whose longest
// settings path still fits the modules' 300-byte path field.
inline constexpr size_t kMaxSettingsDirText = 288;

// Checks the modules, the settings and screens directories and the
// caller's name and fills config from o for a caller named caller; a
// one-line message naming the problem when something is wrong.
std::optional<std::string> prepare_run(const Options &o, const std::string &caller,
                                       RunConfig &config);

}  // namespace kelmo
