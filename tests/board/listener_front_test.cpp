// What a front hands the listener: a caller of a kind that is not on a
// socket, of no kind at all, or no caller, is refused and logged, and the
// caller's socket closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "board/fd.h"
#include "board/net/caller_handoff.h"
#include "board/nodes/front_exec.h"
#include "board/nodes/listener.h"
#include "tests/support/process.h"

namespace kelmo {
namespace {

// Hands over a caller of kind on channel, keeping the caller's end open in
// the front; nothing but a bare message when kind is empty.
void hand_over(int channel, const std::string &kind)
{
    if (kind.empty()) {
        ssize_t ignored = send(channel, "?", 1, 0);
        (void)ignored;
        return;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) _exit(3);
    CallerInfo info;
    info.kind = kind;
    info.peer = kind + " peer";
    hand_over_caller(channel, pair[1], info);
    close(pair[1]);
    // The caller's end: the listener's closing of its copy shows as the end.
    char byte;
    if (read(pair[0], &byte, 1) != 0) _exit(4);
}

TEST(ListenerFronts, WhatAFrontMayNotHandOverIsRefusedAndLogged)
{
    test::TempDir dir;
    const std::string log = dir.file("activity.log");
    const pid_t listener = fork();
    ASSERT_GE(listener, 0);
    if (listener == 0) {
        ListenConfig config;
        config.nodes = 1;
        config.fronts.push_back({"test front", [](int channel) {
                                     for (const char *kind : {"local", "stdio door", "nonesuch", ""})
                                         hand_over(channel, kind);
                                     pause();
                                     _exit(0);
                                 }});
        RunConfig base;
        base.log_file = log;
        base.session.caller = "Guest";
        _exit(run_listener(config, base));
    }
    const char *wanted[] = {
        "connection from local peer refused: \"local\" callers are not on a socket",
        "connection from stdio door peer refused: \"stdio door\" callers are not on a socket",
        "connection from nonesuch peer refused: no caller kind \"nonesuch\"",
        "test front handed over something that is not a caller",
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const char *line : wanted) {
        while (dir.read("activity.log").find(line) == std::string::npos &&
               std::chrono::steady_clock::now() < end)
            poll(nullptr, 0, 10);
        EXPECT_NE(dir.read("activity.log").find(line), std::string::npos)
            << line << "\n" << dir.read("activity.log");
    }
    kill(listener, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(listener, &status, 0), listener);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The front ended only by the listener's stop, each caller's end closed.
    EXPECT_EQ(dir.read("activity.log").find("test front ended: exit status"), std::string::npos)
        << dir.read("activity.log");
}

// A front finds its channel on descriptor 3 wherever the listener's copy
// was, close-on-exec as the listener keeps it, on 3 itself included.
TEST(ListenerFronts, AFrontsProgramHasItsChannelOnDescriptorThree)
{
    for (const int placed_on : {kFrontChannel, 7}) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const pid_t front = fork();
        ASSERT_GE(front, 0);
        if (front == 0) {
            close(pair[0]);
            if (pair[1] != placed_on && dup3(pair[1], placed_on, O_CLOEXEC) < 0) _exit(3);
            if (pair[1] != placed_on) close(pair[1]);
            exec_front({"/bin/sh", "-c", "echo on three >&3"}, placed_on);
        }
        close(pair[1]);
        std::string heard;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        pollfd fd{pair[0], POLLIN, 0};
        while (std::chrono::steady_clock::now() < end && poll(&fd, 1, 100) >= 0) {
            if (fd.revents == 0) continue;
            char buf[64];
            const ssize_t n = read(pair[0], buf, sizeof buf);
            if (n <= 0) break;
            heard.append(buf, static_cast<size_t>(n));
        }
        close(pair[0]);
        int status = 0;
        ASSERT_EQ(waitpid(front, &status, 0), front);
        EXPECT_EQ(heard, "on three\n") << "channel on descriptor " << placed_on;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "channel on descriptor " << placed_on << ": status " << status;
    }
}

}  // namespace
}  // namespace kelmo
