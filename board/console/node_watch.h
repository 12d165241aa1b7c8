// board/console/: the sysop's side of running nodes: the watch, --spy, --who, --kick.
//
// The sysop looking over a caller's shoulder: a layer right under the
// session that shows every byte the caller is sent to whoever watches (spies
// on the node's watch socket, the host's own terminal as a local console)
// and takes their keys as a local console's.
//
// A watcher's keys are decoded; an extended key is offered to the running
// module's local-key handler and is used up when kept.  A key not kept, and
// every other byte, reaches the module as if the caller had typed it (in
// UTF-8, as the caller's keys come: board/link/charset_link.h).
// Ctrl-K hangs the caller up, telling them so.  A spy may instead send a
// command first (board/console/watch_socket.h): bbs-host --kick.  All of this is done in receive, which the
// session calls inside a module's host calls (key polls, pauses), so the
// handler runs inside the module's next host call.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/charset.h"
#include "board/console/console_keys.h"
#include "board/console/node_claim.h"
#include "board/console/node_return.h"
#include "board/console/screen_mirror.h"
#include "board/console/watch_socket.h"
#include "board/fd.h"
#include "board/link/caller_link.h"
#include "board/link/key_activity.h"
#include "board/problem.h"

namespace kelmo {

class NodeWatch : public LinkLayer, public WakeSources {
public:
    // What the watch reaches in the running session.
    struct Hooks {
        std::function<bool(uint16_t)> local_key;  // true when the module kept the key
        std::function<void(std::string_view)> log;
        // The module running, for spies' status line.
        std::function<std::string()> module = {};
        // Set when the node keeps its caller for their return: takes a line
        // handed back (board/console/node_return.h) for the caller of this
        // name, and fills in what the status line says of it (kept by name,
        // away, the resume token's digest).
        std::function<Problem(Fd, const ReturningLine &)> take_back = {};
        std::function<void(WatchStatus &)> kept = {};
    };

    // A watcher's key that hangs the caller up.
    static constexpr char kHangUp = '\x0b';
    // What the caller is told then, unless --kick says otherwise.
    static constexpr std::string_view kSysopEnded = "The sysop has ended your call.";
    // The longest command line a spy may send.
    static constexpr size_t kMaxCommand = 512;
    // Watchers on the socket at once; more are turned away.
    static constexpr size_t kMaxSpies = 4;
    // A spy this far behind is dropped rather than slow the caller.
    static constexpr size_t kMaxBacklog = 1 << 20;
    // Part of a key sequence that waits this long is taken as typed.
    static constexpr std::chrono::milliseconds kSequencePause{50};

    // hooks reach the session that runs over this layer; watchers are
    // served from the session's first wait on.
    NodeWatch(CallerLink &inner, int node, std::string caller, Hooks hooks);
    ~NodeWatch();  // closes the watchers and removes the socket
    NodeWatch(const NodeWatch &) = delete;
    NodeWatch &operator=(const NodeWatch &) = delete;

    // Offers the caller's screen on node-N.sock in run_dir (empty: the
    // default run directory), claiming the node there first unless held is
    // this process's claim of it already; a message when it cannot (another
    // process holds the node), and the caller is served without.  waiting,
    // made in that directory while the node waited, is placed there.
    Problem offer(const std::string &run_dir, const NodeClaim *held = nullptr,
                  WaitingWatchSocket *waiting = nullptr);
    // The socket offered, or empty.
    const std::string &socket_path() const { return socket_path_; }
    // How the caller came, for spies' status line: the caller kind's name
    // and their address.
    void describe(std::string kind, std::string address);
    // Shows every byte sent to the caller on out_fd (translated to charset)
    // and takes keys from in_fd; neither is closed here.
    void add_console(int in_fd, int out_fd, Charset charset);

    // The caller's screen as it stands, for spies and for any feature that
    // needs it (a caller coming back to this node repainted from it): always
    // there to be read exactly, its emulator made on the first read (see
    // ScreenMirror).  ensure_screen_copy makes the emulator at once and keeps
    // it up from then on, for a feature that reads the screen often.
    ScreenMirror &screen_copy() { return mirror(); }
    ScreenMirror &ensure_screen_copy()
    {
        mirror().ensure_copy();
        return mirror();
    }

    // The session is ending: the socket is removed, then every spy is told
    // by the closing of its connection, and logged.
    void detach();
    void closing() override { detach(); }

    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override;
    bool send(std::string_view bytes) override;
    std::string gone_reason() const override;
    size_t wake_fds(int *fds, size_t room) const override;
    void woken(const int *ready, size_t count) override;
    std::optional<uint64_t> fd_generation() const override { return fd_generation_; }
    // Offered while this layer has nothing to do: no keys to hand over,
    // none of a sequence held, no backlog, no copy of the screen behind.
    IdleWait *idle_wait() override;

private:
    using Clock = std::chrono::steady_clock;

    struct Watcher {
        int in_fd = -1;
        int out_fd = -1;
        bool console = false;  // else a spy on socket
        Fd socket;
        Charset charset = Charset::cp437;
        // Typed keys as the session reads them: spies send UTF-8, the
        // local console its own set.
        KeysToUtf8 typing{Charset::utf8};
        pid_t pid = -1;
        ConsoleKeyDecoder keys;
        Clock::time_point last_byte{};
        std::string backlog;  // output waiting for room (spies only)
        bool gone = false;
        bool ready = false;   // the link found keys waiting
        bool spoke = false;   // sent a byte yet
        bool command = false; // its first byte opened a command line
        bool spy = false;     // announced itself, or typed: logged as a spy
        std::string peer;     // "pid N, user id U"
        std::string command_line;
        Fd passed;  // a descriptor sent beside the command (a line handed back)
    };

    // Lets new spies in, reads every watcher's keys and sends what waits.
    void serve();
    void accept_spies();
    void read_keys(Watcher &w);
    // w turned out a spy, not a --who or --kick: logged from now on.
    void attached(Watcher &w);
    void take_keys(Watcher &w, std::string_view bytes);
    void take_key(Watcher &w, const ConsoleKey &key);
    void take_command(Watcher &w, std::string_view bytes);
    // A line handed back by the node the caller called again on.
    void take_back(Watcher &w, std::string_view line);
    // Tells the caller message, then hangs them up; event is logged.
    void hang_up(std::string_view message, const std::string &event);
    std::string status_line() const;
    void deliver(Watcher &w, std::string_view bytes);
    // w is let go; why is logged unless empty.
    void drop(Watcher &w, std::string_view why);
    void sweep();
    // Moves typed bytes into in, at most max.
    void hand_over(std::string &in, size_t max);
    // How long receive may wait before a held key sequence must be given up.
    std::chrono::microseconds until_sequence_pause(std::chrono::microseconds wait) const;
    void log(std::string_view event) const;
    void close_socket();

    int node_;
    std::string caller_;
    std::string kind_ = "local";
    std::string address_ = "local";
    long long since_;
    KeyActivity caller_keys_;  // the caller's own keys, for the idle time spies are told
    Clock::time_point last_key_ = Clock::now();
    // Made once the caller's first bytes have gone to them; its emulator
    // once a spy looks in.
    std::optional<ScreenMirror> mirror_;
    ScreenMirror &mirror();
    std::optional<Hooks> hooks_;
    std::optional<NodeClaim> claim_;  // taken here; released after the socket goes
    Fd listen_;
    std::string socket_path_;
    dev_t socket_dev_ = 0;
    ino_t socket_ino_ = 0;
    std::vector<Watcher> watchers_;
    // Changed whenever a descriptor wake_fds gives is opened or closed.
    uint64_t fd_generation_ = next_fd_generation();
    static uint64_t next_fd_generation();
    std::string typed_;  // watchers' bytes for the module
    bool hung_up_ = false;
    // Once the link tells which descriptors woke it, the socket and the
    // watchers are asked only when ready: an idle node makes no calls of
    // its own.
    bool told_ = false;
    bool spy_waiting_ = false;
};

}  // namespace kelmo
