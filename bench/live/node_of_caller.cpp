#include "bench/live/node_of_caller.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/live/connections.h"

namespace kelmo::bench {
namespace {

// The inodes of the sockets among pid's descriptors.
std::set<unsigned long> socket_inodes(pid_t pid)
{
    std::set<unsigned long> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent *e = readdir(d)) {
        char link[64];
        const ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(link, "socket:[%lu]", &inode) == 1) out.insert(inode);
    }
    closedir(d);
    return out;
}

}  // namespace

int local_port(int fd)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0) return -1;
    return ntohs(a.sin_port);
}

NodeOfCaller::NodeOfCaller(pid_t listener, int port)
    : listener_(listener), port_(port), netlink_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG))
{
}

NodeOfCaller::~NodeOfCaller()
{
    if (netlink_ >= 0) close(netlink_);
}

unsigned long NodeOfCaller::inode_of(int caller_port)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0U;
    inet_diag_sockid &id = ask.request.id;
    id.idiag_sport = htons(static_cast<uint16_t>(port_));
    id.idiag_dport = htons(static_cast<uint16_t>(caller_port));
    id.idiag_src[0] = id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (send(netlink_, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return 0;
    alignas(nlmsghdr) char answer[8192];
    const ssize_t n = recv(netlink_, answer, sizeof answer, 0);
    if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return 0;
    const auto *h = reinterpret_cast<const nlmsghdr *>(answer);
    if (!NLMSG_OK(h, static_cast<unsigned>(n)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return 0;
    const auto *msg = static_cast<const inet_diag_msg *>(NLMSG_DATA(h));
    return msg->idiag_inode;
}

pid_t NodeOfCaller::find(int caller_port)
{
    std::lock_guard lock(mutex_);
    const unsigned long inode = inode_of(caller_port);
    if (inode == 0) return -1;
    for (const auto &[pid, inodes] : sockets_)
        if (inodes.count(inode)) return pid;
    // Not among the children read so far: read the new ones (forgetting the
    // gone), then, should a child have been given it since, all of them.
    for (bool all : {false, true}) {
        std::map<pid_t, std::set<unsigned long>> now;
        for (pid_t child : children(listener_)) {
            auto known = sockets_.find(child);
            now[child] = known != sockets_.end() && !all ? std::move(known->second) : socket_inodes(child);
        }
        sockets_ = std::move(now);
        for (const auto &[pid, inodes] : sockets_)
            if (inodes.count(inode)) return pid;
    }
    return -1;
}

}  // namespace kelmo::bench
