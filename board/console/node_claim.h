// A node number held by this process in a run directory: node-N.lock,
// locked (flock) for as long as the claim lives, so that no two processes
// serve one node at once and a node's socket left behind is told from a
// live one without connecting to it.
#pragma once

#include <string>

#include "board/fd.h"
#include "board/problem.h"

namespace kelmo {

class NodeClaim {
public:
    // Claims node in dir, a run directory made ready (prepare_run_dir); a
    // problem when another process holds it.
    static Result<NodeClaim> take(const std::string &dir, int node);
    // The lowest node from 1 to most that no other process holds.
    static Result<NodeClaim> take_lowest(const std::string &dir, int most);

    int node() const { return node_; }
    const std::string &dir() const { return dir_; }

private:
    NodeClaim(Fd lock, std::string dir, int node)
        : lock_(std::move(lock)), dir_(std::move(dir)), node_(node) {}

    Fd lock_;
    std::string dir_;
    int node_;
};

}  // namespace kelmo
