// What a running caller costs the host, each figure beside its floor
// measured in the same run: idle steps, key latency, writes per key and per
// wipe step, start-up, and a flood of input.  Prints the rows of the "Live
// callers" table of bench/README.md.
//
//   live_bench [--keys N] [--starts N] [--flood-mb N] [PART...]
//
// PART is idle, crowd, keys, writes, start or flood (default: all).  Needs
// perf (Debian linux-perf) for system calls, CPU and writes, strace for the
// settings-file opens, faketime for the four wipes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "bench/live/connections.h"
#include "board/ini_store.h"

namespace kelmo::bench {
namespace {

using Micros = std::chrono::duration<double, std::micro>;

struct Settings {
    int keys = 1000;
    int arrows = 100;
    int starts = 200;
    int flood_mb = 10;
    double idle_seconds = 5;
    std::set<std::string> parts;
    bool wants(const std::string &part) const { return parts.empty() || parts.count(part) != 0; }
};

// One row of the table: what was measured, on which connection, the
// figure beside its floor, their ratio, the goal and whether it was met.
void row(const std::string &measure, const std::string &way, const std::string &figure,
         const std::string &floor, const std::string &ratio, const std::string &goal,
         const std::string &met)
{
    std::cout << "| " << measure << " | " << way << " | " << figure << " | " << floor << " | "
              << ratio << " | " << goal << " | " << met << " |" << std::endl;
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string signed_fixed(double value, int decimals)
{
    return (value < 0 ? "" : "+") + fixed(value, decimals);
}

std::string times(double ratio) { return fixed(ratio, 2) + "x"; }

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void pause_for(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// ---- idle: system calls and CPU of idle callers beside sleep loops ----

const std::vector<PerfEvent> kIdleEvents = {
    {"raw_syscalls:sys_enter", ""},
    {"task-clock", ""},
    {"syscalls:sys_enter_ppoll", ""},
    {"syscalls:sys_enter_accept4", ""},
};

struct IdleCount {
    double calls = 0, cpu_ms = 0, ppoll = 0, accept4 = 0;
};

// Counts all the groups over one window, so each figure and its floor see
// the same machine.
std::vector<IdleCount> count_idle(const std::vector<std::vector<pid_t>> &groups, double seconds,
                                  double &window)
{
    std::vector<std::unique_ptr<PerfWindow>> windows;
    for (const auto &pids : groups) windows.push_back(std::make_unique<PerfWindow>(pids, kIdleEvents));
    const auto start = Clock::now();
    for (auto &w : windows) w->open();
    pause_for(seconds);
    for (auto &w : windows) w->close();
    window = seconds_since(start);
    std::vector<IdleCount> counts;
    for (auto &w : windows) {
        std::vector<double> c = w->counts();
        counts.push_back({c[0], c[1], c[2], c[3]});
    }
    return counts;
}

// A floor program running "live_floor what".
std::unique_ptr<test::HostProcess> floor_loop(const char *what)
{
    return std::make_unique<test::HostProcess>(std::vector<std::string>{floor_binary(), what});
}

std::string idle_figure(const IdleCount &c, double window)
{
    return fixed(c.calls / window, 0) + " calls/s, " + fixed(c.cpu_ms / window / 10.0, 2) +
           "% CPU";
}

void idle_part(const Settings &s)
{
    Board board;
    const char *floors[] = {"sleep", "poll", "epoll"};
    std::vector<std::unique_ptr<test::HostProcess>> loops;
    for (const char *what : floors) loops.push_back(floor_loop(what));
    std::vector<Caller> callers;
    callers.push_back(serve(Way::pty, board));
    Listener listener(board, 4);
    if (auto c = listener.call(board)) callers.push_back(std::move(*c));
    callers.push_back(serve(Way::door, board));
    callers.push_back(serve(Way::inetd, board));
    const Way ways[] = {Way::pty, Way::listen, Way::door, Way::inetd};
    std::vector<std::vector<pid_t>> groups;
    for (const auto &loop : loops) groups.push_back({loop->pid()});
    for (const Caller &c : callers) groups.push_back({c.pid()});
    double window = 0;
    std::vector<IdleCount> counts = count_idle(groups, s.idle_seconds, window);
    const IdleCount &floor = counts[0];
    const std::string measure = "idle KELMO, " + fixed(window, 1) + " s";
    const std::string goal = "<= 1.1x the sleep loop's calls and CPU";
    auto ratios = [&](const IdleCount &c) {
        return "calls " + times(c.calls / floor.calls) + ", CPU " + times(c.cpu_ms / floor.cpu_ms);
    };
    auto met = [&](const IdleCount &c) {
        return c.calls / floor.calls <= 1.1 && c.cpu_ms / floor.cpu_ms <= 1.1 ? "met" : "not met";
    };
    for (size_t n = 0; n < callers.size(); ++n) {
        const IdleCount &c = counts[std::size(floors) + n];
        row(measure, way_name(ways[n]),
            idle_figure(c, window) + " (ppoll " + fixed(c.ppoll / window, 0) + "/s, accept4 " +
                fixed(c.accept4 / window, 0) + "/s)",
            "1 ms sleep loop: " + idle_figure(floor, window), ratios(c), goal, met(c));
    }
    const char *waits[] = {"", "1 ms ppoll on a silent socket", "1 ms epoll_pwait2 on a silent socket"};
    for (size_t n = 1; n < std::size(floors); ++n)
        row(measure + ": what waiting on a descriptor costs", std::string("(floor) ") + waits[n],
            idle_figure(counts[n], window), "1 ms sleep loop: " + idle_figure(floor, window),
            ratios(counts[n]), goal, met(counts[n]));
}

// ---- keys: latency of a key, beside a 1 ms-polling echo peer ----

struct EchoPeer {
    test::HostProcess process{{floor_binary(), "echo"}};
    std::optional<Caller> caller;
    EchoPeer()
    {
        if (!process.wait_for_err("listening on")) throw std::runtime_error("echo peer did not start");
        int port = test::listening_port(process.err());
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot reach the echo peer");
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        caller.emplace(Caller::adopt(fd));
    }
};

// From the send to the first byte back, in microseconds.
double first_byte_after(Caller &c, const std::string &key)
{
    c.forget();
    const auto sent = Clock::now();
    c.send(key);
    if (!c.wait_any(milliseconds(5000))) throw std::runtime_error("no answer to a key");
    return Micros(Clock::now() - sent).count();
}

struct Latencies {
    std::vector<double> host, peer;
};

// Keys to the host and the peer in turn, each after a random pause of up to
// 2 ms so keys land anywhere in a poll step, as typed keys do.
Latencies key_latencies(Caller &host, const Board &board, Caller &peer, int keys)
{
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> gap_us(0, 2000);
    Latencies l;
    for (int n = 0; n < keys; ++n) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
        l.host.push_back(first_byte_after(host, n % 2 == 0 ? "2" : "8"));
        if (!host.wait_repaint(board)) throw std::runtime_error("no repaint after a key");
        std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
        l.peer.push_back(first_byte_after(peer, "2"));
    }
    return l;
}

void latency_rows(const std::string &when, const Latencies &l)
{
    for (double p : {0.50, 0.99}) {
        const double host = percentile(l.host, p) / 1000, peer = percentile(l.peer, p) / 1000;
        const std::string name = "p" + fixed(p * 100, 0);
        row("key latency " + name + " (" + std::to_string(l.host.size()) + " keys \"2\"/\"8\"), " +
                when,
            way_name(Way::listen), fixed(host, 3) + " ms", "echo peer: " + fixed(peer, 3) + " ms",
            signed_fixed(host - peer, 3) + " ms", "within 0.2 ms",
            std::abs(host - peer) <= 0.2 ? "met" : "not met");
    }
}

void arrow_rows(Caller &host, const Board &board, int arrows, const Latencies &keys)
{
    std::mt19937 random(1222);
    std::uniform_int_distribution<int> gap_us(0, 2000);
    std::vector<double> l;
    for (int n = 0; n < arrows; ++n) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap_us(random)));
        l.push_back(first_byte_after(host, n % 2 == 0 ? "\x1b[B" : "\x1b[A"));
        if (!host.wait_repaint(board)) throw std::runtime_error("no repaint after an arrow");
    }
    const double arrow = percentile(l, 0.5) / 1000, key = percentile(keys.host, 0.5) / 1000;
    row("arrow key ESC [ B/A p50 (" + std::to_string(arrows) + " arrows), alone",
        way_name(Way::listen), fixed(arrow, 3) + " ms (p99 " + fixed(percentile(l, 0.99) / 1000, 3) + ")",
        "digit key p50 " + fixed(key, 3) + " ms + 50 ms pause",
        signed_fixed(arrow - key - 50, 3) + " ms", "50 ms and no more (within 0.2 ms)",
        arrow - key - 50 <= 0.2 && arrow - key >= 49.8 ? "met" : "not met");
}

void keys_part(const Settings &s)
{
    Board board;
    Listener listener(board, 1);
    std::optional<Caller> host = listener.call(board);
    if (!host) throw std::runtime_error("no telnet caller");
    EchoPeer peer;
    Latencies l = key_latencies(*host, board, *peer.caller, s.keys);
    latency_rows("alone", l);
    arrow_rows(*host, board, s.arrows, l);
}

// ---- crowd: 100 idle editors, and a key beside them ----

// The status text painted last in what the caller got.
std::string last_status(const Caller &c, const Board &board)
{
    std::string last;
    size_t at = 0;
    for (const std::string &text : board.status_texts) {
        size_t found = c.got().rfind(text);
        if (found != std::string::npos && (last.empty() || found > at)) {
            last = text;
            at = found;
        }
    }
    return last;
}

void crowd_part(const Settings &s)
{
    constexpr int kIdle = 100;
    Board board;
    Listener listener(board, kIdle + 1);
    std::vector<Caller> idle;
    for (int n = 0; n < kIdle; ++n) {
        auto c = listener.call(board);
        if (!c) throw std::runtime_error("caller " + std::to_string(n + 1) + " got no screen");
        idle.push_back(std::move(*c));
    }
    std::vector<std::unique_ptr<test::HostProcess>> sleepers;
    std::vector<pid_t> hosts = {listener.pid()}, floors;
    for (const Caller &c : idle) hosts.push_back(c.pid());
    for (int n = 0; n < kIdle; ++n) {
        sleepers.push_back(floor_loop("sleep"));
        floors.push_back(sleepers.back()->pid());
    }
    double window = 0;
    std::vector<IdleCount> counts = count_idle({hosts, floors}, s.idle_seconds, window);
    const double cpu = counts[0].cpu_ms / counts[1].cpu_ms;
    const double calls = counts[0].calls / counts[1].calls;
    row("100 idle KELMO at once, " + fixed(window, 1) + " s (listener + 100 nodes)",
        way_name(Way::listen),
        fixed(counts[0].cpu_ms / window / 10.0, 1) + "% of one CPU, " +
            fixed(counts[0].calls / window, 0) + " calls/s",
        "100 sleep loops: " + fixed(counts[1].cpu_ms / window / 10.0, 1) + "% CPU, " +
            fixed(counts[1].calls / window, 0) + " calls/s",
        "CPU " + times(cpu) + ", calls " + times(calls), "<= 1.1x both",
        cpu <= 1.1 && calls <= 1.1 ? "met" : "not met");
    sleepers.clear();

    // Space to every one at once; each must repaint its tag and show the
    // next status text.
    std::vector<std::string> shown;
    for (Caller &c : idle) shown.push_back(last_status(c, board));
    const auto sent = Clock::now();
    for (Caller &c : idle) {
        c.forget();
        c.send(" ");
    }
    int answered = 0;
    for (size_t n = 0; n < idle.size(); ++n)
        answered += idle[n].wait_repaint(board, milliseconds(5000)) &&
                    last_status(idle[n], board) != shown[n];
    const double all_ms = Micros(Clock::now() - sent).count() / 1000;
    row("Space to each of 100 idle callers at once", way_name(Way::listen),
        std::to_string(answered) + " of 100 showed their next status text, the last within " +
            fixed(all_ms, 1) + " ms",
        "-", "-", "every one answers", answered == kIdle ? "met" : "not met");

    std::optional<Caller> host = listener.call(board);
    if (!host) throw std::runtime_error("no measured caller beside the crowd");
    EchoPeer peer;
    latency_rows("beside 100 idle callers", key_latencies(*host, board, *peer.caller, s.keys));
}

// ---- writes: one per key and one per wipe step, on every connection ----

struct Effect {
    int seconds;  // a seconds field that picks it
    int steps;    // its pauses
    const char *name;
    std::string opening;  // its first step, after the black background
};

// The wipe draws the seconds field's count of numbers from the unseeded
// generator and takes the last one's remainder by 4 (none drawn: 0).
std::vector<Effect> wipe_effects()
{
    std::vector<Effect> effects = {{-1, 24, "rows down", "\x1b[40m\x1b[1;1H\x1b[K"},
                                   {-1, 24, "rows up", "\x1b[40m\x1b[24;1H\x1b[K"},
                                   {-1, 24, "scroll away", "\x1b[40m\x1b[24;1H\n"},
                                   {-1, 81, "column sweep", "\x1b[40m\x1b[1;80H "}};
    for (int seconds = 0; seconds < 60; ++seconds) {
        std::srand(1);  // the generator as an unseeded program has it
        int drawn = 0;
        for (int n = 0; n < seconds; ++n) drawn = std::rand();
        Effect &e = effects[static_cast<size_t>(drawn % 4)];
        if (e.seconds < 0) e.seconds = seconds;
    }
    return effects;
}

Caller caller_on(Way way, const Board &board, const std::vector<std::string> &env,
                 std::unique_ptr<Listener> &listener)
{
    if (way != Way::listen) return serve(way, board, env);
    listener = std::make_unique<Listener>(board, 1, env);
    auto c = listener->call(board);
    if (!c) throw std::runtime_error("no telnet caller");
    return std::move(*c);
}

void writes_part(const Settings &)
{
    const std::vector<Effect> effects = wipe_effects();
    if (!fixed_seconds(0)) {
        row("writes per wipe step", "all", "needs Debian's faketime", "-", "-", "-", "not measured");
        return;
    }
    Board board;
    constexpr int kKeys = 20;
    for (Way way : {Way::pty, Way::listen, Way::door, Way::inetd}) {
        int key_writes = 0, keys = 0;
        std::string wipes, arrivals;
        bool met = true;
        for (const Effect &e : effects) {
            std::unique_ptr<Listener> listener;
            Caller c = caller_on(way, board, *fixed_seconds(e.seconds), listener);
            PerfWindow key_window({c.pid()}, {c.write_event()});
            key_window.open();
            for (int n = 0; n < kKeys; ++n) {
                c.forget();
                c.send(n % 2 == 0 ? "2" : "8");
                if (!c.wait_repaint(board)) throw std::runtime_error("no repaint");
            }
            key_window.close();
            PerfWindow wipe_window({c.pid()}, {c.write_event()});
            wipe_window.open();
            c.forget();
            c.send("\r");
            if (!c.wait_closed()) throw std::runtime_error("session did not end");
            wipe_window.close();
            const int got = static_cast<int>(key_window.counts()[0]);
            const int wipe = static_cast<int>(wipe_window.counts()[0]);
            key_writes += got;
            keys += kKeys;
            const bool ran = c.got().find(e.opening) != std::string::npos;
            met = met && ran && got == kKeys && wipe >= e.steps && wipe <= e.steps + 1;
            wipes += (wipes.empty() ? "" : ", ") + std::to_string(wipe) + "/" +
                     std::to_string(e.steps) + (ran ? "" : " (another wipe ran)");
            arrivals += (arrivals.empty() ? "" : ", ") + std::to_string(c.arrivals());
        }
        row("writes: per key; per wipe (rows down, up, scroll, column sweep)", way_name(way),
            std::to_string(key_writes) + " for " + std::to_string(keys) + " keys; wipes " + wipes +
                " (reads at the caller: " + arrivals + ")",
            "1 per key; 24, 24, 24, 81 pause steps", "-", "steps to steps + 1",
            met ? "met" : "not met");
    }
    std::string seconds;
    for (const Effect &e : effects)
        seconds += (seconds.empty() ? "" : ", ") + std::string(e.name) + " at :" +
                   fixed(e.seconds, 0);
    row("(wipes picked with faketime)", "", seconds, "", "", "", "");
    row("writes", "web (--web)", "not measured here: the front relays each node write as one message, which tests/web checks for whole screens", "", "", "", "-");
}

// ---- start: to the first painted byte, beside a one-byte program ----

// Microseconds from fork to the first byte on standard output; standard
// input a pipe closed once the byte came, as a caller hanging up.
double first_byte_us(const std::vector<std::string> &argv)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    char byte;
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0 || read(out[0], &byte, 1) != 1)
        throw std::runtime_error(argv[0] + " painted nothing");
    const double us = Micros(Clock::now() - start).count();
    close(in[1]);
    char rest[4096];
    while (read(out[0], rest, sizeof rest) > 0) {
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return us;
}

// Opens of the settings file before the first byte painted, and of any file.
std::string settings_opens(const std::vector<std::string> &host)
{
    test::TempDir trace_dir;
    const std::string trace = trace_dir.file("trace");
    std::vector<std::string> argv = {"/usr/bin/strace", "-f", "-e", "trace=open,openat,write",
                                     "-o", trace};
    if (access(argv[0].c_str(), X_OK) != 0) return "needs strace";
    argv.insert(argv.end(), host.begin(), host.end());
    first_byte_us(argv);
    std::ifstream in(trace);
    int settings = 0, files = 0, settings_after = 0;
    bool painted = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("write(1,") != std::string::npos) painted = true;
        if (line.find("open") == std::string::npos || line.find("= -1") != std::string::npos)
            continue;
        const bool zul = line.find("ZUL!KIT.INI") != std::string::npos;
        if (!painted) {
            ++files;
            settings += zul;
        } else {
            settings_after += zul;
        }
    }
    return "ZUL!KIT.INI opened " + std::to_string(settings) + " times before the first byte (" +
           std::to_string(files) + " files opened in all), " + std::to_string(settings_after) +
           " more after it";
}

void start_part(const Settings &s)
{
    Board board;
    // A sysop's settings files are older than the store's settle time, so
    // they are kept parsed; a board copied just now is not yet.
    std::this_thread::sleep_for(kelmo::kIniCacheSettle + std::chrono::milliseconds(100));
    const std::vector<std::string> host = {host_binary(), "--settings", board.dir.path(),
                                           "--user", "Guest", "--flags", "2", "KELMO"};
    const std::vector<std::string> floor = {floor_binary(), "byte"};
    std::vector<double> h, f;
    for (int n = 0; n < s.starts; ++n) {
        f.push_back(first_byte_us(floor));
        h.push_back(first_byte_us(host));
    }
    const double hp = percentile(h, 0.5) / 1000, fp = percentile(f, 0.5) / 1000;
    row("start to the first painted byte, p50 of " + std::to_string(s.starts) + " (p90)",
        "local terminal (pipes)",
        fixed(hp, 3) + " ms (" + fixed(percentile(h, 0.9) / 1000, 3) + ")",
        "C++ program printing one byte: " + fixed(fp, 3) + " ms (" +
            fixed(percentile(f, 0.9) / 1000, 3) + ")",
        signed_fixed(hp - fp, 3) + " ms", "within 0.5 ms", hp - fp <= 0.5 ? "met" : "not met");
    row("settings file opens per start", "local terminal (pipes)", settings_opens(host), "-", "-",
        "read once per start", "-");
}

// ---- flood: 10 MB of input on a connection ----

struct FloodResult {
    long rss_before_kib = 0, peak_kib = 0;
    double flood_s = 0, enter_to_wipe_ms = 0;
    int queued_at_enter = 0;  // bytes still in the caller's own send buffer
    size_t out_bytes = 0;
    bool closed = false;
};

// Sends bytes of 'x' (a key the choice screen ignores, so each one is a
// pass of its key loop) and then Enter, reading all the host sends, until
// the host ends the session.
FloodResult flood(Caller &c, size_t bytes)
{
    FloodResult r;
    r.rss_before_kib = status_kib(c.pid(), "VmHWM");
    fcntl(c.fd(), F_SETFL, fcntl(c.fd(), F_GETFL) | O_NONBLOCK);
    const std::string chunk(64 * 1024, 'x');
    const std::string wipe_start = "\x1b[40m";
    std::string tail;
    size_t sent = 0;
    bool enter_sent = false;
    const auto start = Clock::now();
    Clock::time_point enter_at;
    std::vector<char> buffer(1 << 20);
    while (!r.closed && seconds_since(start) < 600) {
        pollfd p{c.fd(), static_cast<short>(POLLIN | (enter_sent ? 0 : POLLOUT)), 0};
        if (poll(&p, 1, 100) <= 0) continue;
        if ((p.revents & POLLOUT) != 0) {
            const std::string_view rest =
                sent < bytes ? std::string_view(chunk).substr(0, std::min(chunk.size(), bytes - sent))
                             : std::string_view("\r");
            ssize_t n = ::send(c.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n > 0 && sent < bytes) sent += static_cast<size_t>(n);
            else if (n > 0) {
                enter_sent = true;
                enter_at = Clock::now();
                ioctl(c.fd(), SIOCOUTQ, &r.queued_at_enter);
                r.flood_s = seconds_since(start);
            }
        }
        if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
        ssize_t n = read(c.fd(), buffer.data(), buffer.size());
        if (n <= 0) {
            r.closed = n == 0 || errno != EAGAIN;
            continue;
        }
        r.out_bytes += static_cast<size_t>(n);
        if (!enter_sent || r.enter_to_wipe_ms > 0) continue;
        tail += std::string_view(buffer.data(), static_cast<size_t>(n));
        if (tail.find(wipe_start) != std::string::npos) {
            r.enter_to_wipe_ms = Micros(Clock::now() - enter_at).count() / 1000;
            r.peak_kib = status_kib(c.pid(), "VmHWM");
        }
        tail.erase(0, tail.size() > wipe_start.size() ? tail.size() - wipe_start.size() : 0);
    }
    return r;
}

void flood_part(const Settings &s)
{
    const size_t bytes = static_cast<size_t>(s.flood_mb) * 1000 * 1000;
    Board board;
    for (Way way : {Way::door, Way::listen}) {
        std::unique_ptr<Listener> listener;
        Caller c = caller_on(way, board, {}, listener);
        FloodResult r = flood(c, bytes);
        const bool bounded = r.peak_kib > 0 && r.peak_kib < 64 * 1024 &&
                             r.peak_kib - r.rss_before_kib < 4 * 1024;
        row(std::to_string(s.flood_mb) + " MB of keys, then Enter: peak RSS", way_name(way),
            fixed(static_cast<double>(r.peak_kib) / 1024, 1) + " MiB", "the node before the flood: " +
                fixed(static_cast<double>(r.rss_before_kib) / 1024, 1) + " MiB",
            times(static_cast<double>(r.peak_kib) / static_cast<double>(r.rss_before_kib)),
            "below 64 MiB, growing < 4 MiB", bounded ? "met" : "not met");
        row(std::to_string(s.flood_mb) + " MB of keys, then Enter: Enter handled", way_name(way),
            "Enter to the wipe " + fixed(r.enter_to_wipe_ms, 0) + " ms, behind " +
                fixed(r.queued_at_enter / 1e6, 2) + " MB still in the caller's send buffer; flood taken in " +
                fixed(r.flood_s, 1) + " s (" + fixed(static_cast<double>(bytes) / r.flood_s / 1e6, 2) + " MB/s), " +
                fixed(static_cast<double>(r.out_bytes) / 1e6, 0) + " MB sent back",
            "-", "-", "handled, session ended",
            r.enter_to_wipe_ms > 0 && r.closed ? "met" : "not met");
    }
}

Settings parse(int argc, char **argv)
{
    Settings s;
    for (int n = 1; n < argc; ++n) {
        const std::string a = argv[n];
        auto number = [&] { return n + 1 < argc ? std::atoi(argv[++n]) : 0; };
        if (a == "--keys") s.keys = number();
        else if (a == "--starts") s.starts = number();
        else if (a == "--flood-mb") s.flood_mb = number();
        else s.parts.insert(a);
    }
    return s;
}

}  // namespace
}  // namespace kelmo::bench

int main(int argc, char **argv)
{
    using namespace kelmo::bench;
    signal(SIGPIPE, SIG_IGN);
    const Settings s = parse(argc, argv);
    if (!PerfWindow::available() && (s.wants("idle") || s.wants("crowd") || s.wants("writes")))
        std::cerr << "live_bench: perf stat cannot count system calls here (Debian linux-perf, "
                     "run as root); idle, crowd and writes need it\n";
    std::cout << "| measure | connection | figure | floor, same run | ratio | goal | |\n"
              << "|---|---|---|---|---|---|---|" << std::endl;
    const struct {
        const char *name;
        void (*run)(const Settings &);
        bool needs_perf;
    } parts[] = {
        {"idle", idle_part, true},     {"keys", keys_part, false},  {"crowd", crowd_part, true},
        {"writes", writes_part, true}, {"start", start_part, false}, {"flood", flood_part, false},
    };
    int failed = 0;
    for (const auto &part : parts) {
        if (!s.wants(part.name) || (part.needs_perf && !PerfWindow::available())) continue;
        try {
            part.run(s);
        } catch (const std::exception &e) {
            std::cerr << "live_bench: " << part.name << ": " << e.what() << "\n";
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
