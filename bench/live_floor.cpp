// The floors live_bench measures the host against: the least a program
// doing the same job could cost.
//   live_floor sleep   sleeps 1 ms, forever: an idle step and nothing else
//   live_floor poll    waits 1 ms for input on a silent socket with ppoll,
//                      forever: the least a step that wakes on a key costs
//   live_floor epoll   the same with epoll_pwait2 on a set made once
//   live_floor echo    one TCP caller on 127.0.0.1 (port on standard error,
//                      as the host says it), polled without waiting, then
//                      1 ms asleep; what comes is sent straight back
//   live_floor byte    writes one byte to standard output and ends
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void sleep_1ms()
{
    timespec step{0, 1000000};
    nanosleep(&step, nullptr);
}

int sleep_forever()
{
    for (;;) sleep_1ms();
}

int poll_forever(bool epoll)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
    sigset_t mask;
    sigemptyset(&mask);
    const timespec step{0, 1000000};
    int set = epoll_create1(EPOLL_CLOEXEC);
    epoll_event watched{};
    watched.events = EPOLLIN;
    if (set < 0 || epoll_ctl(set, EPOLL_CTL_ADD, pair[0], &watched) != 0) return 1;
    for (;;) {
        if (epoll) {
            epoll_event ready;
            epoll_pwait2(set, &ready, 1, &step, &mask);
        } else {
            pollfd p{pair[0], POLLIN, 0};
            ppoll(&p, 1, &step, &mask);
        }
    }
}

int listen_loopback()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return -1;
    // One write, so a reader never sees the line without its port.
    const std::string line = "live_floor: listening on 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "\n";
    std::cerr << line << std::flush;
    return fd;
}

int echo_one_caller()
{
    int listener = listen_loopback();
    if (listener < 0) return 1;
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return 1;
    for (char buffer[4096];;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return 0;
            if (write(fd, buffer, static_cast<size_t>(n)) != n) return 1;
        }
        sleep_1ms();
    }
}

int one_byte()
{
    std::cout << '\x1b' << std::flush;
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "sleep") == 0) return sleep_forever();
    if (std::strcmp(what, "poll") == 0) return poll_forever(false);
    if (std::strcmp(what, "epoll") == 0) return poll_forever(true);
    if (std::strcmp(what, "echo") == 0) return echo_one_caller();
    if (std::strcmp(what, "byte") == 0) return one_byte();
    std::cerr << "usage: live_floor sleep|poll|epoll|echo|byte\n";
    return 2;
}
