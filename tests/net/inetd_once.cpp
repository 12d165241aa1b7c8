// A test's own inetd for one call: listens on a loopback port, says it as
// "listening on 127.0.0.1:PORT" on standard error, and runs the server
// program with the accepted connection as its standard input, output and
// error, the way inetd starts in.rlogind and telnetd.
//
//   inetd_once [--home DIR] PROGRAM [ARG...]
//
// --home DIR: the program sees DIR as /root, in a mount namespace of its
// own (root only), so a test can give root an .rhosts without touching the
// machine's.

#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "inetd_once: %s: %s\n", what, std::strerror(errno));
    return 1;
}

int listener(int &port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

// In the child: DIR over /root where no one else sees it.
bool home_over_root(const char *dir)
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(dir, "/root", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int first = 1;
    const char *home = nullptr;
    if (argc > 3 && std::strcmp(argv[1], "--home") == 0) {
        home = argv[2];
        first = 3;
    }
    if (first >= argc) return 2;
    int port = 0;
    const int fd = listener(port);
    if (fd < 0) return fail("listen");
    std::fprintf(stderr, "listening on 127.0.0.1:%d\n", port);
    const int call = accept4(fd, nullptr, nullptr, 0);
    if (call < 0) return fail("accept");
    const pid_t pid = fork();
    if (pid == 0) {
        if (home != nullptr && !home_over_root(home)) _exit(fail("mount --home"));
        for (int to = 0; to < 3; ++to) dup2(call, to);
        close(call);
        execv(argv[first], argv + first);
        _exit(fail(argv[first]));
    }
    close(call);
    int status = 0;
    waitpid(pid, &status, 0);
    return 0;
}
