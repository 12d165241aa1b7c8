// Nodes forked before their callers arrive.  A forker process, started by
// the listener before it serves anyone, forks each node as the listener's
// own child (CLONE_PARENT): the listener reaps it, counts it, stops it and
// it dies with the listener, as a node the listener forks itself does.  So
// the listener's turn per call is a hand-over, not a fork, and a node's
// fork happens while no caller waits for it.
//
// A waiting node holds one end of a channel whose other end only the
// listener holds: handed its node number and caller there it serves them;
// when the channel closes (the listener let it go, or died) it exits.  A
// node serves one caller and ends: every caller has a fresh process.
//
// In ps the forker is named kelmo-forker and a waiting node kelmo-ready;
// a node serving a caller has the listener's name.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "board/activity_log.h"
#include "board/fd.h"
#include "board/net/caller_info.h"
#include "board/problem.h"

namespace kelmo {

class NodePool {
public:
    using Clock = std::chrono::steady_clock;
    // What a node waits for: its number and caller.
    struct Handed {
        int node = 0;
        std::string address;  // the caller's, without a port
        Fd fd;
        CallerInfo info;
    };
    // What the listener does in the pool's processes.
    struct Hooks {
        // In the forker at its start: the listener's descriptors let go,
        // signals set as a node needs them.
        std::function<void()> become_forker;
        // In the forker before each fork (a cache kept fresh for nodes).
        std::function<void()> before_fork;
        // In a waiting node before it waits: set-up no caller is needed for.
        std::function<void()> while_waiting;
        // In a waiting node let go: undoes while_waiting.
        std::function<void()> let_go;
        // A node's session; does not return.
        std::function<void(Handed &)> serve;
    };

    // Nodes kept waiting at least, and at most: the pool doubles up to the
    // most each time a caller finds it empty, and falls back once calls
    // have not found it empty for kCalmAfter.
    static constexpr size_t kFewest = 2, kMost = 16;
    static constexpr std::chrono::seconds kCalmAfter{30};
    static constexpr std::chrono::seconds kRetryAfter{1};
    static constexpr char kForkerName[] = "kelmo-forker", kWaitingName[] = "kelmo-ready";

    explicit NodePool(ActivityLog &log) : log_(log) {}
    ~NodePool() { stop(); }
    NodePool(const NodePool &) = delete;
    NodePool &operator=(const NodePool &) = delete;

    // Starts the forker; a board without one forks its nodes itself.
    Problem start(Hooks hooks);
    // The descriptor the forker's word comes on: -1 when there is none.
    int channel() const { return forker_.get(); }
    // Takes the nodes the forker has told of so far.
    void take_ready();
    // Hands the caller to a waiting node: its pid, or 0 when none took them
    // (the caller's descriptor then still the sender's to use).
    pid_t hand(int node, const std::string &address, int fd, const CallerInfo &info);
    // Keeps as many waiting as calls ask for, at most room (the nodes not
    // in use), asking the forker for more or letting some go.
    void keep_within(size_t room);
    // A child reaped: true when it was the forker (logged) or a waiting node.
    bool ended(pid_t pid, int status, const std::string &how);
    // Lets every waiting node go and ends the forker.
    void stop();
    // The forker's pid while it runs, else 0.
    pid_t forker_pid() const { return forker_pid_; }

private:
    struct Waiting {
        pid_t pid;
        Fd channel;
    };

    [[noreturn]] void forker_main(const Hooks &hooks);
    [[noreturn]] void wait_for_caller(Fd channel, const Hooks &hooks);

    ActivityLog &log_;
    Fd forker_;
    pid_t forker_pid_ = 0;
    pid_t listener_ = 0;
    std::vector<Waiting> waiting_;
    size_t asked_ = 0;  // nodes asked of the forker and not told of yet
    size_t wanted_ = kFewest;
    Clock::time_point last_miss_{};
    Clock::time_point asking_from_{};  // after a failed fork, none asked before
    bool stopped_ = false;
    char name_[16] = {};  // the listener's, for the nodes it serves
};

}  // namespace kelmo
