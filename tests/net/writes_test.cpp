// What a door caller's connection carries: one write per key handled and
// one per pause step of each of the four wipes, and a flood of keys held to
// the input queue's bound, with the Enter behind it still handled.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/process.h"

namespace kelmo::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kHost = KELMO_BIN_DIR "/bbs-host";
const char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
const std::string kFirstStatus = "Arrows or 8/2 move the bar";
const std::string kWipeStart = "\x1b[40m";
constexpr int kHandle = 5;

// KELMO as a door on a copy of the sample board, the caller on our end of
// a socketpair; on SOCK_SEQPACKET every packet is one write of the host.
class Door {
public:
    Door(int type, const std::vector<std::string> &env)
    {
        copy_sample_board(dir_);
        dir_.write("DOOR32.SYS", "2\r\n5\r\n38400\r\nSome BBS\r\n17\r\nGus Test\r\nGuest\r\n20\r\n"
                                 "30\r\n1\r\n3\r\n");
        int pair[2];
        EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair), 0);
        host_.emplace(std::vector<std::string>{kHost, "--door32", dir_.file("DOOR32.SYS"),
                                               "--settings", dir_.path(), "--flags", "2", "--log",
                                               dir_.file("activity.log"), "--run-dir",
                                               dir_.file("run"), "KELMO"},
                      std::map<int, int>{{kHandle, pair[1]}}, env);
        close(pair[1]);
        fd_ = pair[0];
    }
    ~Door()
    {
        if (fd_ >= 0) close(fd_);
    }

    HostProcess &host() { return *host_; }
    int fd() const { return fd_; }
    const TempDir &dir() const { return dir_; }
    const std::vector<std::string> &packets() const { return packets_; }

    void send(const std::string &bytes)
    {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads packets until done() holds or the host closes; false at the
    // deadline.
    bool read_until(const std::function<bool()> &done, milliseconds deadline = milliseconds(20000))
    {
        const auto end = Clock::now() + deadline;
        while (!done() && !closed_) {
            if (Clock::now() >= end) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buffer[65536];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) closed_ = true;
            else packets_.emplace_back(buffer, static_cast<size_t>(n));
        }
        return done();
    }
    // Reads until the host closes; false at the deadline.
    bool wait_closed(milliseconds deadline = milliseconds(20000))
    {
        read_until([] { return false; }, deadline);
        return closed_;
    }
    // The packet holding text, counting from packet from; -1 when none does.
    int packet_with(const std::string &text, size_t from = 0) const
    {
        for (size_t n = from; n < packets_.size(); ++n)
            if (packets_[n].find(text) != std::string::npos) return static_cast<int>(n);
        return -1;
    }

private:
    TempDir dir_;
    std::optional<HostProcess> host_;
    int fd_ = -1;
    std::vector<std::string> packets_;
    bool closed_ = false;
};

struct Wipe {
    const char *name;
    int pause_steps;
    std::string opening;  // its first step, after the black background
};

// Indexed by the effect number the draw picks.
const Wipe kWipes[] = {
    {"rows down", 24, kWipeStart + "\x1b[1;1H\x1b[K"},
    {"rows up", 24, kWipeStart + "\x1b[24;1H\x1b[K"},
    {"scroll away", 24, kWipeStart + "\x1b[24;1H\n"},
    {"column sweep", 81, kWipeStart + "\x1b[1;80H "},
};

// A seconds field that makes the wipe pick effect: it draws that many
// numbers from the unseeded generator (srand(1) restores it here) and takes
// the last one's remainder by 4; none drawn is effect 0.
int seconds_picking(int effect)
{
    for (int seconds = 0; seconds < 60; ++seconds) {
        std::srand(1);
        int drawn = 0;
        for (int n = 0; n < seconds; ++n) drawn = std::rand();
        if (drawn % 4 == effect) return seconds;
    }
    return -1;
}

std::vector<std::string> clock_at_second(int seconds)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "FAKETIME=2026-01-01 10:00:%02d", seconds);
    return {std::string("LD_PRELOAD=") + kFakeTime, stamp, "FAKETIME_DONT_FAKE_MONOTONIC=1",
            "TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0"};
}

TEST(Writes, OneWritePerKeyAndOnePerPauseStepOfEveryWipe)
{
    if (access(kFakeTime, R_OK) != 0) GTEST_SKIP() << "needs Debian's faketime";
    // The bar's move to item 2, and the status line's place after it: one
    // key's repaint, whose every part must come in the write with item 2's text.
    const std::string item_2 = " Tip of the day";
    const std::string bar_on_item_2 = "\x1b[1;37m\x1b[11;24H" + item_2;
    const std::string status_place = "\x1b[20;16H";
    for (int effect = 0; effect < 4; ++effect) {
        const Wipe &w = kWipes[effect];
        ASSERT_GE(seconds_picking(effect), 0) << w.name;
        Door d(SOCK_SEQPACKET, clock_at_second(seconds_picking(effect)));
        ASSERT_TRUE(d.read_until([&] { return d.packet_with(kFirstStatus) >= 0; })) << w.name;

        const size_t key_from = d.packets().size();
        d.send("2");
        ASSERT_TRUE(d.read_until([&] { return d.packet_with(item_2, key_from) >= 0; })) << w.name;
        const std::string &repaint = d.packets()[static_cast<size_t>(d.packet_with(item_2, key_from))];
        EXPECT_NE(repaint.find(bar_on_item_2), std::string::npos) << w.name << ": " << repaint;
        EXPECT_NE(repaint.find(status_place), std::string::npos) << w.name << ": " << repaint;

        const size_t wipe_from = d.packets().size();
        d.send("\r");
        ASSERT_TRUE(d.wait_closed()) << w.name;
        const int writes = static_cast<int>(d.packets().size() - wipe_from);
        EXPECT_GE(writes, w.pause_steps) << w.name;
        EXPECT_LE(writes, w.pause_steps + 1) << w.name;  // an idle status text may come first
        EXPECT_GE(d.packet_with(w.opening, wipe_from), 0) << w.name << " was not the wipe run";
        EXPECT_EQ(d.host().wait_exit(), 0) << w.name << d.host().err();
    }
}

// A field of /proc/PID/status in KiB, or -1 once the process is gone.
long status_kib(pid_t pid, const std::string &field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

TEST(Flood, TenMegabytesOfKeysKeepTheHostSmallAndTheEnterBehindThemIsHandled)
{
    constexpr size_t kFlood = 10 * 1000 * 1000;
    Door d(SOCK_STREAM, {});
    ASSERT_TRUE(d.read_until([&] { return d.packet_with(kFirstStatus) >= 0; }));
    const long before = status_kib(d.host().pid(), "VmHWM");
    ASSERT_GT(before, 0);
    fcntl(d.fd(), F_SETFL, fcntl(d.fd(), F_GETFL) | O_NONBLOCK);

    // 'x' is a key the screen ignores: each one is a pass of its key loop,
    // and every pass repaints the status line, read here and let go.
    const std::string keys(64 * 1024, 'x');
    size_t sent = 0;
    bool enter_sent = false, wipe_seen = false, closed = false;
    long peak = before;
    std::string tail;
    std::vector<char> buffer(1 << 20);
    const auto end = Clock::now() + std::chrono::seconds(100);
    while (!closed && Clock::now() < end) {
        peak = std::max(peak, status_kib(d.host().pid(), "VmHWM"));
        pollfd p{d.fd(), static_cast<short>(POLLIN | (enter_sent ? 0 : POLLOUT)), 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if ((p.revents & POLLOUT) != 0) {
            const size_t n = std::min(keys.size(), kFlood - sent);
            ssize_t done = n > 0 ? ::send(d.fd(), keys.data(), n, MSG_NOSIGNAL)
                                 : ::send(d.fd(), "\r", 1, MSG_NOSIGNAL);
            if (done > 0 && n > 0) sent += static_cast<size_t>(done);
            else if (done > 0) enter_sent = true;
        }
        if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
        ssize_t n = read(d.fd(), buffer.data(), buffer.size());
        if (n == 0 || (n < 0 && errno != EAGAIN)) closed = true;
        if (n <= 0 || !enter_sent) continue;
        tail.append(buffer.data(), static_cast<size_t>(n));
        wipe_seen = wipe_seen || tail.find(kWipeStart) != std::string::npos;
        tail.erase(0, tail.size() - std::min(tail.size(), kWipeStart.size()));
    }
    EXPECT_EQ(sent, kFlood);
    EXPECT_TRUE(enter_sent);
    EXPECT_TRUE(wipe_seen) << "the Enter behind the flood was not handled";
    ASSERT_TRUE(closed);
    EXPECT_EQ(d.host().wait_exit(), 0) << d.host().err();
    std::vector<std::string> events = log_events(d.dir().read("activity.log"), R"(node 3 "Guest")");
    EXPECT_NE(std::find(events.begin(), events.end(), "module \"KELMO\" ended"), events.end());
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's quarantine holds freed memory
    EXPECT_LT(peak - before, 4 * 1024) << "KiB: peak " << peak << ", before the flood " << before;
#endif
}

}  // namespace
}  // namespace kelmo::test
