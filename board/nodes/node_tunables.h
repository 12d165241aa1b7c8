// Nodes are forked from the listener, and each keeps its own copy of every
// heap page it writes.  malloc's per-thread cache hands a node chunks that
// the listener freed, spread over the listener's pages, and keeps its own
// bookkeeping page; without it an idle node's heap is smaller (measured:
// 8 KiB less of about 147 KiB of PSS).  And every symbol of every library
// is bound as the listener starts (LD_BIND_NOW), not by each node as it
// first calls it, writing its own copy of the library's table (measured:
// 9% less CPU per call).  glibc reads both only as a program starts, so the
// listener starts itself again with them, once, and the programs it and
// its nodes start get the environment as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelmo {

inline constexpr std::string_view kNodeTunables = "glibc.malloc.tcache_count=0";

// GLIBC_TUNABLES for the listener, from its value now (nullptr: unset);
// nullopt when it sets the cache already (whoever set it is followed).
std::optional<std::string> tunables_for_nodes(const char *now);
// GLIBC_TUNABLES as it was before tunables_for_nodes; nullopt: unset.
std::optional<std::string> tunables_as_given(std::string_view now);

// Starts this program again (/proc/self/exe, the same arguments) with the
// tunables and LD_BIND_NOW, unless both are in force already; returns when
// they are, or when it cannot start again (the board then runs without).
void start_again_with_node_tunables(char **argv);

}  // namespace kelmo
