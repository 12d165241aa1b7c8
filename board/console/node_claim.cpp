/*
 * Claims a node number by holding an exclusive flock on its lock file for the life of the claim.
 * Both ways of claiming go through lock_node and use errno to tell a busy node from a failure, so
 * errno must reach them unchanged.
 */
#include "board/console/node_claim.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>

namespace kelmo {
namespace {

std::string lock_path(const std::string &dir, int node)
{
    return dir + "/node-" + std::to_string(node) + ".lock";
}

// The lock held, or nothing with errno EWOULDBLOCK when another holds it.
Fd lock_node(const std::string &path)
{
    // flock belongs to the open file, which an exec'd child would share; O_CLOEXEC keeps such a
    // child from holding the node after us.
    Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd && flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        fd.reset();
        errno = saved;
    }
    return fd;
}

}  // namespace

Result<NodeClaim> NodeClaim::take(const std::string &dir, int node)
{
    const std::string path = lock_path(dir, node);
    Fd lock = lock_node(path);
    if (lock) return NodeClaim(std::move(lock), dir, node);
    if (errno == EWOULDBLOCK)
        return Failed{"node " + std::to_string(node) + " is in use by another process (" + path + ")"};
    return Failed{path + ": " + std::strerror(errno)};
}

Result<NodeClaim> NodeClaim::take_lowest(const std::string &dir, int most)
{
    for (int node = 1; node <= most; ++node) {
        const std::string path = lock_path(dir, node);
        Fd lock = lock_node(path);
        if (lock) return NodeClaim(std::move(lock), dir, node);
        // A busy node moves the search on; another error ends it.
        if (errno != EWOULDBLOCK) return Failed{path + ": " + std::strerror(errno)};
    }
    return Failed{"all " + std::to_string(most) + " nodes of " + dir + " are in use"};
}

}  // namespace kelmo
