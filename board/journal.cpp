#include "board/journal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "board/fd.h"

namespace kelmo {
namespace {

// One per process, as the journal's own client keeps it: nodes forked from
// the listener share it.
int journal_socket()
{
    static const Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    return fd.get();
}

bool send_to(const char *path, msghdr &message)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path, length);
    message.msg_name = &address;
    message.msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ssize_t n;
    while ((n = ::sendmsg(journal_socket(), &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
    return n >= 0;
}

// An entry too big for a datagram goes as a memory file, sealed so the
// journal may read it as it stands.
bool send_as_file(const char *path, const std::string &entry)
{
    const Fd file(::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!file || !write_all(file.get(), entry) ||
        ::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return false;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = file.get();
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return send_to(path, message);
}

}  // namespace

std::string journal_entry(const std::vector<JournalField> &fields)
{
    std::string entry;
    for (const JournalField &f : fields) {
        entry += f.name;
        if (f.value.find('\n') == std::string_view::npos) {
            entry += '=';
        } else {
            entry += '\n';
            uint64_t size = f.value.size();
            for (int i = 0; i < 8; ++i, size >>= 8) entry += static_cast<char>(size & 0xFF);
        }
        entry += f.value;
        entry += '\n';
    }
    return entry;
}

bool journal_send(const std::vector<JournalField> &fields, const char *socket)
{
    if (journal_socket() < 0) return false;
    std::string entry = journal_entry(fields);
    iovec piece{entry.data(), entry.size()};
    msghdr message{};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    if (send_to(socket, message)) return true;
    return (errno == EMSGSIZE || errno == ENOBUFS) && send_as_file(socket, entry);
}

}  // namespace kelmo
