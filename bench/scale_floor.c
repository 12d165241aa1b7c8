/* The floor for a board of many callers: a listener on 127.0.0.1 that
 * forks a process per connection and reaps them as it goes, each writing
 * the same screen on accept and then waiting on its socket with
 * poll(fd, 1 ms), echoing what comes, until the caller hangs up.
 *
 *   scale_floor SCREEN    says "listening on 127.0.0.1:PORT" on standard error
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static void serve(int fd, const char *screen, size_t size)
{
    for (size_t sent = 0; sent < size;) {
        ssize_t n = send(fd, screen + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(0);
        sent += (size_t)n;
    }
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) _exit(0);
        if (n > 0 && send(fd, buffer, (size_t)n, MSG_NOSIGNAL) < 0) _exit(0);
    }
}

static char *read_screen(const char *path, size_t *size)
{
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return NULL;
    char *bytes = malloc((size_t)st.st_size + 1);
    size_t got = 0;
    for (ssize_t n; got < (size_t)st.st_size && (n = read(fd, bytes + got, (size_t)st.st_size - got)) > 0;)
        got += (size_t)n;
    close(fd);
    *size = got;
    return bytes;
}

int main(int argc, char **argv)
{
    size_t size = 0;
    char *screen = argc == 2 ? read_screen(argv[1], &size) : NULL;
    if (screen == NULL) {
        fprintf(stderr, "usage: scale_floor SCREEN\n");
        return 2;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = 0};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, (struct sockaddr *)&address, &length) != 0) {
        perror("scale_floor");
        return 2;
    }
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, NULL);
    int signals = signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
    fprintf(stderr, "listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
    for (;;) {
        struct pollfd fds[2] = {{listener, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return 1;
        struct signalfd_siginfo info;
        while (read(signals, &info, sizeof info) == sizeof info)
            while (waitpid(-1, NULL, WNOHANG) > 0) {
            }
        for (int fd; (fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC)) >= 0; close(fd)) {
            pid_t pid = fork();
            if (pid == 0) {
                close(listener);
                close(signals);
                sigprocmask(SIG_UNBLOCK, &child, NULL);
                serve(fd, screen, size);
            }
        }
    }
}
