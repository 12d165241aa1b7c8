// A caller of the host on each way a caller comes (the host's own
// terminal, a telnet node of --listen, a DOOR32 socket, an inetd socket),
// on a copy of the sample board, for the live benchmarks: the caller's end
// of the connection, the process that serves it, and how to count that
// process's writes to the caller.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/live/perf_window.h"
#include "tests/support/host_process.h"
#include "tests/support/process.h"

namespace kelmo::bench {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The sample board, and the status texts the choice screen paints after
// every key.
struct Board {
    test::TempDir dir;
    std::vector<std::string> status_texts;
    Board();
};

enum class Way { pty, listen, door, inetd };
const char *way_name(Way way);

class Caller {
public:
    // A caller of some other program on fd (the echo floor), fd owned.
    static Caller adopt(int fd);
    Caller(Caller &&) noexcept;
    ~Caller();  // hangs up; kills a host of its own that still runs

    pid_t pid() const { return pid_; }  // the process serving this caller
    int fd() const { return fd_; }
    // perf's count of the host's writes to this caller.
    const PerfEvent &write_event() const { return write_event_; }

    void send(std::string_view bytes);
    // Reads until at least one byte came since the last forget(); false at
    // the deadline or the end.
    bool wait_any(milliseconds deadline = milliseconds(20000));
    // Reads until what came since the last forget() holds text; false at
    // the deadline or the end.
    bool wait_for(std::string_view text, milliseconds deadline = milliseconds(20000));
    // Reads until what came since forget() ends with one of the board's
    // status texts: a key handled and its repaint sent.
    bool wait_repaint(const Board &board, milliseconds deadline = milliseconds(20000));
    // Reads until the host ends the connection; false at the deadline.
    bool wait_closed(milliseconds deadline = milliseconds(20000));
    void forget()
    {
        got_.clear();
        arrivals_ = 0;
    }
    const std::string &got() const { return got_; }
    // Reads that brought bytes since forget(): packets on the wire.
    int arrivals() const { return arrivals_; }

private:
    friend class Listener;
    friend Caller serve(Way, const Board &, const std::vector<std::string> &, int);
    Caller() = default;
    // One read within wait; false once closed.
    bool read_some(milliseconds wait);

    int fd_ = -1;
    pid_t pid_ = -1;
    bool own_child_ = false;  // a pty child of ours, to kill and reap
    std::unique_ptr<test::HostProcess> host_;
    PerfEvent write_event_;
    std::string got_;
    int arrivals_ = 0;
    bool closed_ = false;
    bool answered_ = false;  // the host's question of the character set
};

// The host serving one caller on the way given (not listen), running
// KELMO; env entries ("NAME=VALUE") are added to its environment.
// socket_type is the socketpair's for door and inetd.
Caller serve(Way way, const Board &board, const std::vector<std::string> &env = {},
             int socket_type = 0);

// A --listen board of nodes; each call() is a new telnet caller, its
// terminal type refused at once, on the screen once its first status text
// is painted.
class Listener {
public:
    Listener(const Board &board, int nodes, const std::vector<std::string> &env = {});
    pid_t pid() const { return host_.pid(); }
    std::optional<Caller> call(const Board &board);

private:
    test::HostProcess host_;
    int port_ = 0;
    std::vector<pid_t> nodes_seen_;
};

// The environment that fixes the wall clock's seconds field (for the wipe's
// draw) with libfaketime, or nothing when libfaketime is missing.
std::optional<std::vector<std::string>> fixed_seconds(int seconds);

// The host binary, and the floor programs beside it.
std::string host_binary();
std::string floor_binary();

// Children of pid, as /proc lists them.
std::vector<pid_t> children(pid_t pid);
// The children serving callers: not the board's own helpers (its fronts,
// its node forker and the nodes waiting for a caller), all named kelmo-*.
std::vector<pid_t> serving_children(pid_t pid);
// A field of /proc/PID/status in KiB ("VmHWM", "VmRSS"); -1 when gone.
long status_kib(pid_t pid, const std::string &field);

}  // namespace kelmo::bench
