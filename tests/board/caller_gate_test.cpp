// Who the listener lets in by address: held callers bounded and let go
// when they hang up, and only callers still there counted.
#include "board/nodes/caller_gate.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/process.h"

namespace kelmo {
namespace {

const std::string kPleaseWait = "Too many failed log-ons; please wait.\r\n";
const std::string kTooMany = "Too many calls from your address.\r\n";

struct Gate {
    test::TempDir dir;
    ActivityLog log{dir.file("activity.log"), 0, ""};
    CallerGate gate;

    explicit Gate(GateConfig config) : gate(std::move(config), log) {}

    // A caller arriving from address: the caller's end of the connection.
    Fd call(const std::string &address)
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        CallerInfo info;
        info.kind = "telnet";
        info.peer = address + ":1001";
        gate.accepted(Fd(ends[0]), info, {});
        return Fd(ends[1]);
    }
    void fail_three_times(const std::string &address)
    {
        for (int n = 0; n < 3; ++n) gate.logon_failed(address);
    }
    // One turn of the listener's loop for the gate.
    void serve()
    {
        std::vector<pollfd> fds;
        gate.add_poll_fds(fds);
        ASSERT_GE(poll(fds.data(), fds.size(), 0), 0);
        gate.serve(fds, 0);
    }
};

// What the gate told the caller on fd, and whether it let them go.
std::pair<std::string, bool> told(const Fd &fd)
{
    std::string got;
    char buffer[256];
    for (;;) {
        const ssize_t n = recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return {got, true};
        if (n < 0) return {got, false};
        got.append(buffer, static_cast<size_t>(n));
    }
}

TEST(CallerGate, HeldCallersAreBoundedByAddressAndInAll)
{
    Gate g({{}, 0, true, 4, 6});
    g.fail_three_times("10.0.0.1");
    g.fail_three_times("10.0.0.2");
    std::vector<Fd> first, second;
    for (int n = 0; n < 6; ++n) first.push_back(g.call("10.0.0.1"));
    for (int n = 0; n < 3; ++n) second.push_back(g.call("10.0.0.2"));
    g.serve();
    // Four held from the one address; two from the other fill the board's six.
    const std::vector<std::pair<const std::vector<Fd> *, size_t>> held = {{&first, 4}, {&second, 2}};
    for (const auto &[calls, kept] : held)
        for (size_t n = 0; n < calls->size(); ++n)
            EXPECT_EQ(told((*calls)[n]), std::make_pair(kPleaseWait, n >= kept)) << "call " << n;
    EXPECT_EQ(g.gate.held(), 6u);
    EXPECT_TRUE(g.gate.take_admitted().empty());
    const std::string log = g.dir.read("activity.log");
    EXPECT_NE(log.find("connection from 10.0.0.1:1001 closed: 4 from that address held after failed "
                       "log-ons already"),
              std::string::npos)
        << log;
}

TEST(CallerGate, AHeldCallerWhoHangsUpIsLetGoAndNotCounted)
{
    Gate g({{}, 1, true});
    g.fail_three_times("10.0.0.3");
    Fd caller = g.call("10.0.0.3");
    g.serve();
    EXPECT_EQ(g.gate.held(), 1u);
    caller.reset();
    // Calling again at once: the connection given up is gone, not counted.
    Fd again = g.call("10.0.0.3");
    EXPECT_EQ(told(again), std::make_pair(kPleaseWait, false));
    g.serve();
    EXPECT_EQ(g.gate.held(), 1u);
    again.reset();
    g.serve();
    EXPECT_EQ(g.gate.held(), 0u);
}

TEST(CallerGate, ANodeWhoseCallerHungUpIsNotCountedAgainstTheNext)
{
    for (const bool hung_up : {false, true}) {
        Gate g({{}, 1, false});
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        Fd node_end(ends[0]), callers_end(ends[1]);
        g.gate.node_started(1, "10.0.0.4", node_end.get());
        if (hung_up) callers_end.reset();
        Fd next = g.call("10.0.0.4");
        EXPECT_EQ(g.gate.take_admitted().size(), hung_up ? 1u : 0u) << hung_up;
        EXPECT_EQ(told(next).first, hung_up ? "" : kTooMany) << hung_up;
    }
}

}  // namespace
}  // namespace kelmo
