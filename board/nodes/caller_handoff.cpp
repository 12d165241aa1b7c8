#include "board/nodes/caller_handoff.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kelmo {
namespace {

constexpr size_t kMaxPeer = 128;

}  // namespace

bool hand_over_caller(int channel, int fd, const std::string &peer)
{
    std::string text = peer.substr(0, kMaxPeer);
    iovec io{text.data(), text.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(channel, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool take_over_caller(int channel, int &fd, std::string &peer)
{
    char text[kMaxPeer];
    iovec io{text, sizeof text};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) return false;
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int)))
        return false;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    peer.assign(text, static_cast<size_t>(n));
    return true;
}

}  // namespace kelmo
