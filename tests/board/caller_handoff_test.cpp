// Callers handed from a front to the listener: the record and the
// descriptor arrive whole, and anything that is not a caller is told apart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "board/net/caller_handoff.h"

namespace kelmo {
namespace {

struct Channel {
    Fd front, listener;
    Channel()
    {
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        front.reset(pair[0]);
        listener.reset(pair[1]);
    }
};

bool same(const CallerInfo &a, const CallerInfo &b)
{
    return a.kind == b.kind && a.peer == b.peer && a.terminal_type == b.terminal_type &&
           a.name == b.name && a.columns == b.columns && a.rows == b.rows && a.resume_token == b.resume_token;
}

TEST(CallerHandoff, TheRecordAndTheDescriptorArriveAsSent)
{
    const std::string binary("a\0b\xff\n", 5);
    struct Case { const char *what; CallerInfo sent; CallerInfo wanted; };
    const Case cases[] = {
        {"a browser", {"web", "127.0.0.1:4000", "", "", 0, 0}, {"web", "127.0.0.1:4000", "", "", 0, 0}},
        {"a caller the front knows", {"ssh", "[::1]:22", "xterm-256color", "Ann Smith", 132, 43},
         {"ssh", "[::1]:22", "xterm-256color", "Ann Smith", 132, 43}},
        {"any bytes, largest window", {"ssh", binary, binary, binary, 65535, 65535},
         {"ssh", binary, binary, binary, 65535, 65535}},
        {"fields cut at 255 bytes", {"web", std::string(300, 'p'), "", std::string(256, 'n'), 1, 2},
         {"web", std::string(255, 'p'), "", std::string(255, 'n'), 1, 2}},
        {"a page with its resume token", {"web", "127.0.0.1:4000", "", "", 0, 0, "0123456789abcdef0123456789abcdef"},
         {"web", "127.0.0.1:4000", "", "", 0, 0, "0123456789abcdef0123456789abcdef"}},
    };
    for (const Case &c : cases) {
        Channel channel;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        Fd mine(pair[0]), handed(pair[1]);
        ASSERT_TRUE(hand_over_caller(channel.front.get(), handed.get(), c.sent)) << c.what;
        handed.reset();
        Fd fd;
        CallerInfo got;
        ASSERT_EQ(take_over_caller(channel.listener.get(), fd, got), Handoff::taken) << c.what;
        EXPECT_TRUE(same(got, c.wanted)) << c.what;
        EXPECT_EQ(write(fd.get(), "x", 1), 1);
        char byte = 0;
        EXPECT_EQ(read(mine.get(), &byte, 1), 1) << c.what << ": not the socket handed over";
        EXPECT_NE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0) << c.what;
    }
}

TEST(CallerHandoff, WhatIsNotACallerIsMalformedAndAClosedChannelIsClosed)
{
    Channel channel;
    // Text without a descriptor, and a descriptor with text of another version.
    ASSERT_EQ(send(channel.front.get(), "\x01\x03web", 5, 0), 5);
    Fd fd;
    CallerInfo got;
    EXPECT_EQ(take_over_caller(channel.listener.get(), fd, got), Handoff::malformed);
    EXPECT_FALSE(fd);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd mine(pair[0]), handed(pair[1]);
    CallerInfo info;
    info.kind = "web";
    ASSERT_TRUE(hand_over_caller(channel.front.get(), handed.get(), info));
    handed.reset();
    // Spoil the version byte: receive it raw and pass it on changed.
    char text[64];
    iovec io{text, sizeof text};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(channel.listener.get(), &header, MSG_CMSG_CLOEXEC);
    ASSERT_GT(n, 0);
    text[0] = 2;
    io.iov_len = static_cast<size_t>(n);
    ASSERT_EQ(sendmsg(channel.front.get(), &header, 0), n);
    int received = -1;
    std::memcpy(&received, CMSG_DATA(CMSG_FIRSTHDR(&header)), sizeof received);
    close(received);
    EXPECT_EQ(take_over_caller(channel.listener.get(), fd, got), Handoff::malformed);
    EXPECT_FALSE(fd);
    // Every copy of the handed socket is closed: the caller sees the end.
    char byte = 0;
    EXPECT_EQ(read(mine.get(), &byte, 1), 0);

    channel.front.reset();
    EXPECT_EQ(take_over_caller(channel.listener.get(), fd, got), Handoff::closed);
}

// A front that logs callers on itself shares the listener's back-off.
TEST(CallerHandoff, FailuresAndBackOffQuestionsAreToldApartAndAnsweredInOrder)
{
    Channel channel;
    Fd fd;
    CallerInfo got;
    ASSERT_TRUE(report_logon_failure(channel.front.get(), "203.0.113.9"));
    ASSERT_TRUE(ask_logon_wait(channel.front.get(), "2001:db8::1"));
    EXPECT_EQ(take_over_caller(channel.listener.get(), fd, got), Handoff::logon_failed);
    EXPECT_EQ(got.peer, "203.0.113.9");
    EXPECT_EQ(take_over_caller(channel.listener.get(), fd, got), Handoff::wait_asked);
    EXPECT_EQ(got.peer, "2001:db8::1");
    EXPECT_FALSE(fd);
    // Waits beyond what two bytes hold are cut short of kNoTryNow, which
    // says the caller may not try now.
    for (long seconds : {0L, 2L, 300L, 70000L})
        ASSERT_TRUE(answer_logon_wait(channel.listener.get(), std::chrono::seconds(seconds)));
    ASSERT_TRUE(answer_logon_wait(channel.listener.get(), std::nullopt));
    for (long wanted : {0L, 2L, 300L, 65534L})
        EXPECT_EQ(take_logon_wait(channel.front.get()), std::chrono::seconds(wanted));
    EXPECT_EQ(take_logon_wait(channel.front.get()), kNoTryNow);

    // An address that is no address, and a question with a descriptor beside it.
    ASSERT_EQ(send(channel.front.get(), "W", 1, 0), 1);
    EXPECT_EQ(take_over_caller(channel.listener.get(), fd, got), Handoff::malformed);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd mine(pair[0]), handed(pair[1]);
    char text[] = "F1.2.3.4";
    iovec io{text, sizeof text - 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    const int passed = handed.get();
    std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
    ASSERT_GT(sendmsg(channel.front.get(), &header, 0), 0);
    handed.reset();
    EXPECT_EQ(take_over_caller(channel.listener.get(), fd, got), Handoff::malformed);
    char byte = 0;
    EXPECT_EQ(read(mine.get(), &byte, 1), 0);  // the descriptor was closed

    // What is no answer, and a closed channel.
    ASSERT_EQ(send(channel.listener.get(), "F1", 2, 0), 2);
    EXPECT_EQ(take_logon_wait(channel.front.get()), std::nullopt);
    channel.listener.reset();
    EXPECT_EQ(take_logon_wait(channel.front.get()), std::nullopt);
}

}  // namespace
}  // namespace kelmo
