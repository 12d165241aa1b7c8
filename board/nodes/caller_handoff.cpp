#include "board/nodes/caller_handoff.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace kelmo {
namespace {

constexpr size_t kMaxPeer = 128;

// A message of text bytes with room for one descriptor beside it.
struct FdMessage {
    iovec io;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};

    FdMessage(void *text, size_t size) : io{text, size}
    {
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    FdMessage(const FdMessage &) = delete;
    FdMessage &operator=(const FdMessage &) = delete;
};

}  // namespace

bool hand_over_caller(int channel, int fd, const std::string &peer)
{
    std::string text = peer.substr(0, kMaxPeer);
    FdMessage message(text.data(), text.size());
    cmsghdr *c = CMSG_FIRSTHDR(&message.header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(channel, &message.header, MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

bool take_over_caller(int channel, int &fd, std::string &peer)
{
    char text[kMaxPeer];
    FdMessage message(text, sizeof text);
    ssize_t n = recvmsg(channel, &message.header, MSG_CMSG_CLOEXEC);
    if (n <= 0) return false;
    cmsghdr *c = CMSG_FIRSTHDR(&message.header);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int)))
        return false;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    peer.assign(text, static_cast<size_t>(n));
    return true;
}

}  // namespace kelmo
