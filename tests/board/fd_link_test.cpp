// A caller on a socket who takes too little is gone after the stall limit,
// however much more the kernel takes meanwhile; one who keeps taking is
// served.  A wait's wake sources wake it, also once a descriptor of theirs
// was closed and its number taken by another file.  An idle step's wait
// skips the layers only when nothing came.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board/fd.h"
#include "board/link/fd_link.h"
#include "board/link/input_queue.h"
#include "board/link/waiter.h"

namespace kelmo {
namespace {

using namespace std::chrono_literals;

// A connected pair on loopback TCP, with small buffers so that they fill
// soon: the board's end and the caller's.
std::pair<Fd, Fd> loopback_pair()
{
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(listener.get(), reinterpret_cast<sockaddr *>(&address), length), 0);
    EXPECT_EQ(listen(listener.get(), 1), 0);
    getsockname(listener.get(), reinterpret_cast<sockaddr *>(&address), &length);
    Fd caller(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 8192;
    setsockopt(caller.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    EXPECT_EQ(connect(caller.get(), reinterpret_cast<sockaddr *>(&address), length), 0);
    Fd board(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    setsockopt(board.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    return {std::move(board), std::move(caller)};
}

TEST(FdLinkStall, ACallerTakingTooLittleIsGoneAtTheLimitAndOneTakingEnoughIsServed)
{
    const StallRule rule{1s, 4096};
    struct Case {
        const char *what;
        size_t read_size;  // the caller reads this much
        std::chrono::milliseconds every;
        size_t sent;
        bool served;
    };
    const Case cases[] = {
        // Reads nothing while the board's send buffer grows every 200 ms,
        // as the kernel lets it: bytes leave the board, none reach the caller.
        {"a caller who stopped reading", 0, 200ms, 8 << 20, false},
        {"a steady reader", 64 << 10, 20ms, 1 << 20, true},
    };
    for (const Case &c : cases) {
        auto [board, caller] = loopback_pair();
        std::atomic<bool> stop{false};
        std::thread other([&, board_fd = board.get(), caller_fd = caller.get()] {
            std::string buffer(c.read_size, '\0');
            int sndbuf = 8192;
            const auto end = std::chrono::steady_clock::now() + 6s;
            while (!stop && std::chrono::steady_clock::now() < end) {
                if (c.read_size > 0 && read(caller_fd, buffer.data(), buffer.size()) <= 0) break;
                if (c.read_size == 0) {
                    sndbuf += 16384;
                    setsockopt(board_fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
                }
                poll(nullptr, 0, static_cast<int>(c.every.count()));
            }
        });
        FdLink link(board.get(), board.get(), nullptr, rule);
        const auto start = std::chrono::steady_clock::now();
        const bool sent = link.send(std::string(c.sent, 'x'));
        const auto took = std::chrono::steady_clock::now() - start;
        stop = true;
        shutdown(caller.get(), SHUT_RDWR);
        other.join();
        EXPECT_EQ(sent, c.served) << c.what;
        if (!c.served) {
            EXPECT_EQ(link.gone_reason(), "output stalled") << c.what;
            EXPECT_GE(took, rule.time) << c.what;
            EXPECT_LT(took, 3 * rule.time) << c.what << ": what the kernel took kept it going";
        }
    }
}

// Wake descriptors the test replaces, with or without the promise that
// their generation says so.
class TestSources : public WakeSources {
public:
    std::vector<int> fds;
    std::vector<int> woke;
    uint64_t generation = 1;
    bool promise = true;
    size_t wake_fds(int *out, size_t room) const override
    {
        size_t n = 0;
        for (int fd : fds)
            if (n < room) out[n++] = fd;
        return n;
    }
    void woken(const int *ready, size_t count) override { woke.assign(ready, ready + count); }
    std::optional<uint64_t> fd_generation() const override
    {
        return promise ? std::optional<uint64_t>(generation) : std::nullopt;
    }
};

std::pair<Fd, Fd> socket_pair()
{
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {Fd(fds[0]), Fd(fds[1])};
}

TEST(WaiterWakeSources, WakeTheWaitAlsoAfterADescriptorWasReplaced)
{
    for (bool promise : {true, false}) {
        SCOPED_TRACE(promise ? "generation kept" : "no promise");
        auto [board, caller] = socket_pair();
        auto [watched, watcher] = socket_pair();
        TestSources sources;
        sources.promise = promise;
        sources.fds = {watched.get()};
        Waiter waiter;
        waiter.wake_on(&sources);
        EXPECT_EQ(waiter.wait(board.get(), POLLIN, 2ms), 0);
        EXPECT_TRUE(sources.woke.empty());
        ASSERT_EQ(write(watcher.get(), "x", 1), 1);
        EXPECT_EQ(waiter.wait(board.get(), POLLIN, 5s), 0);
        EXPECT_EQ(sources.woke, std::vector<int>{watched.get()});

        // The watcher leaves and another comes on the same number.
        auto [next, next_watcher] = socket_pair();
        const int number = watched.get();
        watched.reset();
        watcher.reset();
        ASSERT_EQ(dup2(next.get(), number), number);
        Fd reused(number);
        next.reset();
        ++sources.generation;
        ASSERT_EQ(write(next_watcher.get(), "y", 1), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(waiter.wait(board.get(), POLLIN, 5s), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(sources.woke, std::vector<int>{number});

        ASSERT_EQ(write(caller.get(), "k", 1), 1);
        EXPECT_EQ(waiter.wait(board.get(), POLLIN, 5s), 1);
    }
}

// An idle wait is made only on the set the last input wait registered, and
// tells a wait that ran out from one that found something, never telling
// the wake sources itself.
TEST(WaiterIdle, RunsOutOnlyWhenNothingIsReadyAndTheSetIsTheOneRegistered)
{
    using Ended = IdleWait::Ended;
    auto [board, caller] = socket_pair();
    auto [watched, watcher] = socket_pair();
    TestSources sources;
    sources.fds = {watched.get()};
    Waiter waiter;
    waiter.wake_on(&sources);
    EXPECT_EQ(waiter.wait_idle(board.get(), 1ms), Ended::unknown) << "nothing registered yet";
    EXPECT_EQ(waiter.wait(board.get(), POLLIN, 1ms), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiter.wait_idle(board.get(), 3ms), Ended::time_up);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3ms);
    EXPECT_EQ(waiter.wait_idle(caller.get(), 1ms), Ended::unknown) << "another descriptor";

    ASSERT_EQ(write(caller.get(), "k", 1), 1);
    EXPECT_EQ(waiter.wait_idle(board.get(), 5s), Ended::ready);
    char byte;
    ASSERT_EQ(read(board.get(), &byte, 1), 1);

    ASSERT_EQ(write(watcher.get(), "w", 1), 1);
    EXPECT_EQ(waiter.wait_idle(board.get(), 5s), Ended::ready);
    EXPECT_TRUE(sources.woke.empty()) << "the receive that follows tells them";
    ASSERT_EQ(read(watched.get(), &byte, 1), 1);

    ++sources.generation;
    EXPECT_EQ(waiter.wait_idle(board.get(), 1ms), Ended::unknown) << "a wake source changed";
    sources.promise = false;
    EXPECT_EQ(waiter.wait(board.get(), POLLIN, 1ms), 0);
    EXPECT_EQ(waiter.wait_idle(board.get(), 1ms), Ended::unknown) << "no promise: never kept";
}

// The session's input queue waits on the link's idle wait when offered and
// receives through the layers only when that wait did not simply run out.
TEST(InputQueueIdle, ReceivesOnlyWhenTheIdleWaitDidNotRunOut)
{
    using Ended = IdleWait::Ended;
    struct Script : CallerLink, IdleWait {
        bool offer = true;
        Ended ended = Ended::time_up;
        std::vector<std::chrono::microseconds> receives, idle_waits;
        bool receive(std::string &, size_t, std::chrono::microseconds wait) override
        {
            receives.push_back(wait);
            return true;
        }
        bool send(std::string_view) override { return true; }
        IdleWait *idle_wait() override { return offer ? this : nullptr; }
        Ended wait_idle(std::chrono::microseconds wait) override
        {
            idle_waits.push_back(wait);
            return ended;
        }
    };
    using us = std::chrono::microseconds;
    struct Case {
        const char *what;
        bool offer;
        Ended ended;
        std::vector<us> receives;  // the pump's and the take's after it
        bool timed_out;
    } const cases[] = {
        {"ran out", true, Ended::time_up, {}, true},
        {"something ready", true, Ended::ready, {us(0), us(0)}, false},
        {"could not tell", true, Ended::unknown, {us(700)}, false},
        {"not offered", false, Ended::time_up, {us(700)}, false},
    };
    for (const Case &c : cases) {
        Script link;
        link.offer = c.offer;
        link.ended = c.ended;
        InputQueue queue(link);
        EXPECT_TRUE(queue.pump(us(700))) << c.what;
        EXPECT_EQ(queue.timed_out(), c.timed_out) << c.what;
        char key;
        EXPECT_FALSE(queue.take(key)) << c.what;
        EXPECT_EQ(link.receives, c.receives) << c.what;
        EXPECT_EQ(link.idle_waits, c.offer ? std::vector<us>{us(700)} : std::vector<us>{}) << c.what;
    }
}

}  // namespace
}  // namespace kelmo
