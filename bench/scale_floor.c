/* The floor for a board of many callers: a listener on 127.0.0.1 that
 * forks a process per connection and reaps them as it goes, each writing
 * the same screen on accept and then waiting on its socket with
 * poll(fd, 1 ms), echoing what comes, until the caller hangs up.
 * With --web each process first takes a WebSocket upgrade, and its answer
 * and FRAMES (a server's frames, as captured) go out in one write; what
 * the caller sends is read and dropped.
 *
 *   scale_floor SCREEN          says "listening on 127.0.0.1:PORT" on standard error
 *   scale_floor --web FRAMES
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

static void send_all(int fd, const char *bytes, size_t size)
{
    for (size_t sent = 0; sent < size;) {
        ssize_t n = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(0);
        sent += (size_t)n;
    }
}

static void serve(int fd, const char *screen, size_t size, int echo)
{
    send_all(fd, screen, size);
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) _exit(0);
        if (echo && n > 0 && send(fd, buffer, (size_t)n, MSG_NOSIGNAL) < 0) _exit(0);
    }
}

/* Reads the request's head and answers the upgrade, followed by the frames;
 * a request without a key is answered 400 and closed. */
static void serve_web(int fd, const char *frames, size_t size)
{
    char head[8192];
    size_t got = 0;
    head[0] = '\0';
    while (strstr(head, "\r\n\r\n") == NULL) {
        ssize_t n = read(fd, head + got, sizeof head - 1 - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || got + (size_t)n >= sizeof head - 1) _exit(0);
        got += (size_t)n;
        head[got] = '\0';
    }
    const char *key = strcasestr(head, "\r\nSec-WebSocket-Key:");
    const char *end = key ? strstr(key + 2, "\r\n") : NULL;
    if (end == NULL) {
        static const char refused[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        send_all(fd, refused, sizeof refused - 1);
        _exit(0);
    }
    key += strlen("\r\nSec-WebSocket-Key:");
    while (*key == ' ') ++key;
    char text[256];
    int length = snprintf(text, sizeof text, "%.*s258EAFA5-E914-47DA-95CA-C5AB0DC85B11", (int)(end - key), key);
    if (length < 0 || (size_t)length >= sizeof text) _exit(0);
    unsigned char digest[SHA_DIGEST_LENGTH], accept[32];
    SHA1((const unsigned char *)text, (size_t)length, digest);
    EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
    char answer[256];
    int n = snprintf(answer, sizeof answer, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n", (char *)accept);
    struct iovec both[2] = {{answer, (size_t)n}, {(void *)frames, size}};
    struct msghdr message = {.msg_iov = both, .msg_iovlen = 2};
    ssize_t sent;
    do sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) _exit(0);
    if ((size_t)sent < (size_t)n) send_all(fd, answer + sent, (size_t)n - (size_t)sent), sent = n;
    serve(fd, frames + (sent - n), size - (size_t)(sent - n), 0);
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
    const int web = argc == 3 && strcmp(argv[1], "--web") == 0;
    char *screen = argc == 2 || web ? read_screen(argv[argc - 1], &size) : NULL;
    if (screen == NULL) {
        fprintf(stderr, "usage: scale_floor [--web] SCREEN\n");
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
    if (web) { /* the library's first use sets it up: once, before any caller */
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1((const unsigned char *)"", 0, digest);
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
        /* One call a turn, so ended children are reaped between calls
         * however fast they come. */
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (fork() == 0) {
            close(listener);
            close(signals);
            sigprocmask(SIG_UNBLOCK, &child, NULL);
            if (web) serve_web(fd, screen, size);
            serve(fd, screen, size, 1);
        }
        close(fd);
    }
}
