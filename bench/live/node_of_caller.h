// Which of a listener's children serves a TCP caller: the socket's inode
// from the kernel's socket table (sock_diag, looked up by its two ports),
// found among the children's descriptors.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <set>

namespace kelmo::bench {

// The local port of a connected socket.
int local_port(int fd);

class NodeOfCaller {
public:
    // Callers of a listener with pid on 127.0.0.1:port.
    NodeOfCaller(pid_t listener, int port);
    ~NodeOfCaller();
    NodeOfCaller(const NodeOfCaller &) = delete;
    NodeOfCaller &operator=(const NodeOfCaller &) = delete;

    // The child serving the caller whose end is on caller_port, -1 when
    // none is (yet); safe from many threads.
    pid_t find(int caller_port);

private:
    // The inode of the listener's side of the connection, 0 when the
    // kernel has none established.
    unsigned long inode_of(int caller_port);

    pid_t listener_;
    int port_;
    int netlink_ = -1;
    std::mutex mutex_;
    std::map<pid_t, std::set<unsigned long>> sockets_;  // children read, their socket inodes
};

}  // namespace kelmo::bench
