// What the SSH front offers in its key exchange, set by the board rather
// than left to the library's defaults: modern algorithms first, and with
// --ssh-legacy what older BBS terminals need after them.
#pragma once

#include <libssh/server.h>

#include <span>
#include <string>
#include <string_view>

#include "board/problem.h"

namespace kelmo {

struct AlgorithmList {
    std::string_view what;    // for messages: "key exchange"
    std::string_view modern;  // comma-separated, most preferred first
    std::string_view legacy;  // added after modern with --ssh-legacy; may be empty
    ssh_bind_options_e option, other;  // the bind's options it sets (other: the second direction, or the same)
};

std::span<const AlgorithmList> algorithm_lists();

// The names list offers, comma-separated.
std::string offered(const AlgorithmList &list, bool legacy);

// Sets every list on bind, and keeps the system's libssh configuration from
// changing them.
Problem set_algorithms(ssh_bind bind, bool legacy);

}  // namespace kelmo
