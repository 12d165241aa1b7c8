// Many callers on one board, each figure beside the floor (scale_floor: a
// fork per connection writing the same captured screen, then poll(fd, 1 ms))
// measured in the same run: idle callers, call set-up, a 4 MB screen over
// telnet and through the web front.
// Prints the rows of the "Serving at scale" table of bench/README.md, each
// a median with the min-max of its repeats.
//
//   scale_bench [--repeats N] [--seconds S] [--idle N,N,...] [--host PATH] [--before PATH] [PART...]
//
// --host runs another build's bbs-host (its own modules beside it), for a
// before and after; --before runs one beside this one: by turns in the
// calls part, its callers on at the same time in the idle part.
// PART is idle, calls or screen (default: all).
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "bench/live/connections.h"
#include "bench/live/node_of_caller.h"
#include "bench/live/web_socket.h"
#include "board/charset.h"
#include "board/ini_store.h"
#include "tests/support/host_process.h"

namespace kelmo::bench {
namespace {

using Ms = std::chrono::duration<double, std::milli>;

struct Settings {
    int repeats = 3;
    double seconds = 3;
    std::vector<int> idle = {10, 100, 500};
    std::string host = host_binary();
    std::string before;  // --before: another build's board, by turns with this one (calls), or on at once (idle)
    std::set<std::string> parts;
    bool wants(const std::string &part) const { return parts.empty() || parts.count(part) != 0; }
};

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// "median (min-max)" of the repeats.
std::string spread(const std::vector<double> &values, int decimals)
{
    if (values.empty()) return "-";
    auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return fixed(percentile(values, 0.5), decimals) + " (" + fixed(*lo, decimals) + "-" +
           fixed(*hi, decimals) + ")";
}

void row(const std::string &figure, const std::string &board, const std::string &floor,
         const std::string &ratio, const std::string &goal)
{
    std::cout << "| " << figure << " | " << board << " | " << floor << " | " << ratio << " | "
              << goal << " |" << std::endl;
}

std::string ratio_of(const std::vector<double> &a, const std::vector<double> &b)
{
    if (a.empty() || b.empty()) return "-";
    return fixed(percentile(a, 0.5) / percentile(b, 0.5), 2) + "x";
}

// ---- /proc ----

// utime + stime (+ cutime + cstime: children reaped) in ms.
double cpu_ms(pid_t pid, bool with_reaped)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    double utime = 0, stime = 0, cutime = 0, cstime = 0;
    fields >> utime >> stime >> cutime >> cstime;
    const double tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return (utime + stime + (with_reaped ? cutime + cstime : 0)) * tick;
}

// cpu_ms of pid with its reaped children, and of each child still running
// with theirs: a process that serves pid (a forker, a node) counts whether
// or not it has been reaped yet.
double tree_cpu_ms(pid_t pid)
{
    double sum = cpu_ms(pid, true);
    for (pid_t child : children(pid)) sum += cpu_ms(child, true);
    return sum;
}

long pss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    return -1;
}

// ---- the two servers ----

const std::string kWontTerminalType = {'\xff', '\xfc', '\x18'};
// The board asks a terminal that tells no type which characters it shows
// (a probe, answered with the cursor's place) and clears the line after.
const std::string kProbe = "\x1b[6n";
const std::string kProbeAnswer = "\x1b[1;4R";  // a PC terminal's: three glyphs
const std::string kProbeDone = "\r\x1b[K";

struct Server {
    std::unique_ptr<test::HostProcess> process;
    int port = 0;
    pid_t pid() const { return process->pid(); }
};

std::string floor_program() { return KELMO_BIN_DIR "/scale_floor"; }

Server start(std::vector<std::string> argv)
{
    Server s;
    s.process = std::make_unique<test::HostProcess>(argv);
    if (!s.process->wait_for_err("listening on")) throw std::runtime_error("no listener: " + argv[0]);
    s.port = test::listening_port(s.process->err());
    return s;
}

Server start_board(const Settings &settings, const Board &board, int nodes, bool before = false)
{
    static int runs = 0;
    const std::string run = board.dir.file("run" + std::to_string(++runs));
    return start({before ? settings.before : settings.host, "--listen", "127.0.0.1:0", "--nodes", std::to_string(nodes),
                  "--per-address", "0", "--user", "Guest", "--run-dir", run, "--settings",
                  board.dir.path(), "--flags", "2", "--log", board.dir.file("activity.log"),
                  "KELMO"});
}

Server start_floor(const std::string &screen) { return start({floor_program(), screen}); }

// The board with its web front only; port is the front's.
Server start_web_board(const Settings &settings, const Board &board, int nodes)
{
    static int runs = 0;
    Server s;
    s.process = std::make_unique<test::HostProcess>(std::vector<std::string>{
        settings.host, "--web", "127.0.0.1:0", "--nodes", std::to_string(nodes), "--per-address", "0",
        "--user", "Guest", "--run-dir", board.dir.file("web-run" + std::to_string(++runs)), "--settings",
        board.dir.path(), "--flags", "2", "--log", board.dir.file("activity.log"), "KELMO"});
    // The line may come in pieces: read on until it is whole.
    static const std::regex line(R"(web front on \S+:(\d+)\n)");
    std::smatch m;
    for (const auto end = Clock::now() + std::chrono::seconds(20);
         !std::regex_search(s.process->err(), m, line); s.process->wait_for_err("\n\n", milliseconds(10)))
        if (Clock::now() > end) throw std::runtime_error("no web front: " + s.process->err());
    s.port = std::stoi(m[1]);
    return s;
}

Server start_web_floor(const std::string &frames) { return start({floor_program(), "--web", frames}); }

int connect_to(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;  // as terminal programs do: each key goes at once
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads into got until it holds text (from offset on); false at the end or
// after 20 s.
bool read_until(int fd, std::string &got, std::string_view text, size_t from = 0)
{
    const auto end = Clock::now() + std::chrono::seconds(20);
    char buffer[65536];
    bool answered = from > 0;  // the probe comes first
    while (got.find(text, from) == std::string::npos) {
        if (!answered && got.find(kProbe) != std::string::npos) {
            send(fd, kProbeAnswer.data(), kProbeAnswer.size(), MSG_NOSIGNAL);
            answered = true;
        }
        pollfd p{fd, POLLIN, 0};
        if (Clock::now() > end || poll(&p, 1, 1000) < 0) return false;
        if (!(p.revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        from = got.size() >= text.size() ? std::max(from, got.size() - text.size()) : from;
        got.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// ---- call set-up ----

struct Call {
    bool ok = false;
    bool busy = false;
    double painted_ms = 0;  // connect to the first byte that is not a telnet command
    int fd = -1;            // still connected, when the caller was to stay on
};

// Telnet commands taken out of what a caller received.
class TelnetText {
public:
    void push(std::string_view bytes)
    {
        for (char ch : bytes) {
            const auto b = static_cast<unsigned char>(ch);
            if (skip_ > 0) { --skip_; continue; }
            if (in_sb_) { in_sb_ = !(iac_ && b == 240); iac_ = !iac_ && b == 255; continue; }
            if (iac_) {
                iac_ = false;
                if (b == 255) text += ch;
                else if (b == 250) in_sb_ = true;
                else if (b >= 251) skip_ = 1;
                continue;
            }
            if (b == 255) iac_ = true;
            else text += ch;
        }
    }
    std::string text;

private:
    bool iac_ = false, in_sb_ = false;
    int skip_ = 0;
};

// Answers the probe once it is asked; true when it was.
bool answer_probe(int fd, const std::string &text, bool &answered)
{
    if (answered || text.find(kProbe) == std::string::npos) return answered;
    send(fd, kProbeAnswer.data(), kProbeAnswer.size(), MSG_NOSIGNAL);
    return answered = true;
}

// A caller whose terminal says its type at once: "ANSI", which tells the
// board the character set, so it has nothing to probe.
const std::string kWillTerminalType = {'\xff', '\xfb', '\x18'};
const std::string kTerminalTypeSend = {'\xff', '\xfa', '\x18', '\x01', '\xff', '\xf0'};
const std::string kTerminalTypeAnsi = {'\xff', '\xfa', '\x18', '\x00', 'A', 'N', 'S', 'I', '\xff', '\xf0'};

// A caller who refuses the terminal type (or with ansi tells it), answers
// the probe, waits for the first painted byte (the first after the probe's
// line is cleared, or the first at all from a board that does not probe)
// or the busy text, and hangs up (or leaves that to whoever asked it to
// stay on).
Call call_once(int port, bool hang_up = true, bool ansi = false)
{
    Call c;
    const auto start = Clock::now();
    int fd = connect_to(port);
    if (fd < 0) return c;
    const std::string &type = ansi ? kWillTerminalType : kWontTerminalType;
    send(fd, type.data(), type.size(), MSG_NOSIGNAL);
    TelnetText got;
    std::string raw;  // for the terminal type's question, which got leaves out
    bool answered = false;
    char buffer[8192];
    while (!c.ok) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.push(std::string_view(buffer, static_cast<size_t>(n)));
        if (ansi && raw.size() < 256) {
            raw.append(buffer, static_cast<size_t>(n));
            if (raw.find(kTerminalTypeSend) != std::string::npos) {
                send(fd, kTerminalTypeAnsi.data(), kTerminalTypeAnsi.size(), MSG_NOSIGNAL);
                raw.assign(256, '\0');  // answered
            }
        }
        const std::string &t = got.text;
        if (t.empty()) continue;
        answer_probe(fd, t, answered);
        const size_t done = t.find(kProbeDone);
        const bool painted = t[0] != '\r' ? true : done != std::string::npos && t.size() > done + kProbeDone.size();
        if (!painted) continue;
        c.ok = true;
        c.painted_ms = Ms(Clock::now() - start).count();
        c.busy = t[0] == 'A';
    }
    if (hang_up || !c.ok) close(fd);
    else c.fd = fd;
    return c;
}

// Waits until the server has no child left; ms from now, or -1.
double until_childless(pid_t pid)
{
    const auto start = Clock::now();
    while (!serving_children(pid).empty()) {
        if (Clock::now() - start > std::chrono::seconds(10)) return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return Ms(Clock::now() - start).count();
}

struct OneAtATime {
    std::vector<double> painted, freed;
};

void one_at_a_time(const Server &s, OneAtATime &out, bool ansi = false)
{
    Call c = call_once(s.port, true, ansi);
    const auto hung_up = Clock::now();
    if (!c.ok) return;
    out.painted.push_back(c.painted_ms);
    if (until_childless(s.pid()) >= 0) out.freed.push_back(Ms(Clock::now() - hung_up).count());
}

struct Flood {
    double per_second = 0, cpu_per_call_ms = 0;
    long calls = 0, busy = 0, failed = 0;
    int most_on_when_busy = 0;   // callers connected when one was told busy
    int most_lingering = 0;      // nodes running beyond the callers connected
    double mean_lingering = 0;
};

Flood flood(const Server &s, int in_flight, double seconds)
{
    std::atomic<long> calls{0}, busy{0}, failed{0};
    std::atomic<int> on{0}, most_on_busy{0};
    std::atomic<bool> done{false};
    const double cpu_before = tree_cpu_ms(s.pid());
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < in_flight; ++t)
        threads.emplace_back([&] {
            while (!done) {
                ++on;
                Call c = call_once(s.port);
                if (c.busy) {
                    int now = on.load(), seen = most_on_busy.load();
                    while (now > seen && !most_on_busy.compare_exchange_weak(seen, now)) {}
                }
                --on;
                ++(c.ok ? (c.busy ? busy : calls) : failed);
            }
        });
    int lingering = 0;
    double lingering_sum = 0;
    long samples = 0;
    while (Ms(Clock::now() - start).count() < seconds * 1000) {
        const int nodes = static_cast<int>(serving_children(s.pid()).size());
        lingering = std::max(lingering, nodes - on.load());
        lingering_sum += std::max(0, nodes - on.load());
        ++samples;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    for (auto &t : threads) t.join();
    const double elapsed = Ms(Clock::now() - start).count() / 1000;
    until_childless(s.pid());
    Flood f;
    f.calls = calls;
    f.busy = busy;
    f.failed = failed;
    f.per_second = static_cast<double>(calls + busy) / elapsed;
    f.cpu_per_call_ms = (tree_cpu_ms(s.pid()) - cpu_before) / static_cast<double>(std::max(1L, calls + busy));
    f.most_on_when_busy = most_on_busy;
    f.most_lingering = lingering;
    f.mean_lingering = samples ? lingering_sum / static_cast<double>(samples) : 0;
    return f;
}

struct SlotsFreed {
    std::vector<double> ms;  // each matched caller's hang-up to its node's reaping
    std::vector<double> looks_ms;  // between the watch's looks: how late a reaping may be seen
    long calls = 0, unmatched = 0, never_freed = 0;
    double seconds = 0;  // of calling
};

// Hung-up callers' nodes, watched by one thread until the server reaps
// each (kill(pid, 0) fails with ESRCH once the zombie is gone).
class ReapWatch {
public:
    explicit ReapWatch(SlotsFreed &out) : out_(out), thread_([this] { run(); }) {}
    ~ReapWatch()
    {
        done_ = true;
        thread_.join();
    }
    void hung_up(pid_t node, Clock::time_point when)
    {
        std::lock_guard lock(mutex_);
        incoming_.push_back({node, when});
    }

private:
    struct Node {
        pid_t pid;
        Clock::time_point hung_up;
    };
    // Until stopped (no caller hangs up after that) and every node is
    // reaped or 10 s past its hang-up.
    void run()
    {
        std::vector<Node> watched;
        for (auto last_look = Clock::now();;) {
            const bool stopping = done_;
            {
                std::lock_guard lock(mutex_);
                watched.insert(watched.end(), incoming_.begin(), incoming_.end());
                incoming_.clear();
            }
            const auto now = Clock::now();
            if (!watched.empty()) out_.looks_ms.push_back(Ms(now - last_look).count());
            last_look = now;
            std::erase_if(watched, [&](const Node &n) {
                if (kill(n.pid, 0) != 0 && errno == ESRCH) {
                    out_.ms.push_back(Ms(Clock::now() - n.hung_up).count());  // an upper bound
                    return true;
                }
                if (now - n.hung_up < std::chrono::seconds(10)) return false;
                ++out_.never_freed;
                return true;
            });
            if (stopping && watched.empty()) return;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    SlotsFreed &out_;
    std::mutex mutex_;
    std::vector<Node> incoming_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// in_flight callers calling for seconds, each finding its node (by its
// socket) before it hangs up; a pass of its own, as the finding slows the
// calls down.
void slots_freed(const Server &s, int in_flight, double seconds, SlotsFreed &out)
{
    NodeOfCaller nodes(s.pid(), s.port);
    std::atomic<bool> done{false};
    std::atomic<long> calls{0}, unmatched{0};
    {
        ReapWatch watch(out);
        std::vector<std::thread> threads;
        for (int t = 0; t < in_flight; ++t)
            threads.emplace_back([&] {
                while (!done) {
                    Call c = call_once(s.port, false);
                    if (!c.ok || c.busy) {
                        if (c.fd >= 0) close(c.fd);
                        continue;
                    }
                    ++calls;
                    const pid_t node = nodes.find(local_port(c.fd));
                    const auto hung_up = Clock::now();
                    close(c.fd);
                    if (node > 0) watch.hung_up(node, hung_up);
                    else ++unmatched;
                }
            });
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        done = true;
        for (auto &t : threads) t.join();
        out.seconds += Ms(Clock::now() - start).count() / 1000;
    }
    out.calls += calls;
    out.unmatched += unmatched;
    until_childless(s.pid());
}

std::string freed_figure(const SlotsFreed &f)
{
    std::string text = fixed(percentile(f.ms, 0.5), 3) + " / " + fixed(percentile(f.ms, 0.99), 3) +
                       " (" + std::to_string(f.ms.size()) + " of " + std::to_string(f.calls) + " calls, " +
                       fixed(static_cast<double>(f.calls) / f.seconds, 0) + " a second";
    if (f.unmatched) text += "; no node found for " + std::to_string(f.unmatched);
    if (f.never_freed) text += "; not freed within 10 s: " + std::to_string(f.never_freed);
    text += "; the watch looked every " + fixed(percentile(f.looks_ms, 0.99), 2) + " ms, p99";
    return text + ")";
}

// The bytes the board sends a caller up to its first status text.
std::string capture_screen(const Board &board, int port)
{
    int fd = connect_to(port);
    send(fd, kWontTerminalType.data(), kWontTerminalType.size(), MSG_NOSIGNAL);
    std::string got;
    if (!read_until(fd, got, board.status_texts[0])) throw std::runtime_error("no first screen");
    close(fd);
    return got;
}

void calls_part(const Settings &settings, const Board &board)
{
    const int nodes = 64;
    Server b = start_board(settings, board, nodes);
    const std::string screen = board.dir.file("first-screen.bin");
    board.dir.write("first-screen.bin", capture_screen(board, b.port));
    until_childless(b.pid());
    Server f = start_floor(screen);

    // With --before, that build's board by turns with this one: its rows
    // follow each of this one's, marked so.
    std::optional<Server> p;
    if (!settings.before.empty()) p = start_board(settings, board, nodes, true);
    const std::string marked = " (before: " + settings.before + ")";

    const auto painted = [](const OneAtATime &x) {
        return fixed(percentile(x.painted, 0.5), 3) + " / " + fixed(percentile(x.painted, 0.99), 3);
    };
    const auto painted_ratio = [](const OneAtATime &x, const OneAtATime &y) {
        return fixed(percentile(x.painted, 0.5) / percentile(y.painted, 0.5), 2) + "x";
    };
    OneAtATime bo, fo, po;
    for (int i = 0; i < 200 * settings.repeats; ++i) {
        one_at_a_time(b, bo);
        one_at_a_time(f, fo);
        if (p) one_at_a_time(*p, po);
    }
    const std::string first = "connect to first painted byte, one call at a time, p50 / p99 (ms)";
    row(first, painted(bo), painted(fo), painted_ratio(bo, fo), "p50 <= 1.5x");
    if (p) row(first + marked, painted(po), painted(fo), painted_ratio(po, fo), "p50 <= 1.5x");
    OneAtATime ba, fa, pa;
    for (int i = 0; i < 200 * settings.repeats; ++i) {
        one_at_a_time(b, ba, true);
        one_at_a_time(f, fa);
        if (p) one_at_a_time(*p, pa, true);
    }
    const std::string ansi = "the same for a caller whose terminal type (ANSI) tells the character set: no probe";
    row(ansi, painted(ba), painted(fa), painted_ratio(ba, fa), "-");
    if (p) row(ansi + marked, painted(pa), painted(fa), painted_ratio(pa, fa), "-");
    row("hang-up to the node's slot free, one call at a time, p50 / p99 (ms)",
        fixed(percentile(bo.freed, 0.5), 3) + " / " + fixed(percentile(bo.freed, 0.99), 3),
        fixed(percentile(fo.freed, 0.5), 3) + " / " + fixed(percentile(fo.freed, 0.99), 3), "-",
        "p99 <= 50 ms");

    for (int in_flight : {4, 32}) {
        std::vector<double> brate, frate, bcpu, fcpu, prate, pcpu;
        long busy = 0, calls = 0, failed = 0;
        int most_on_busy = 0, lingering = 0;
        std::vector<double> linger_ms;
        for (int r = 0; r < settings.repeats; ++r) {
            Flood x = flood(b, in_flight, settings.seconds);
            Flood y = flood(f, in_flight, settings.seconds);
            if (p) {
                Flood z = flood(*p, in_flight, settings.seconds);
                prate.push_back(z.per_second);
                pcpu.push_back(z.cpu_per_call_ms);
            }
            brate.push_back(x.per_second);
            frate.push_back(y.per_second);
            bcpu.push_back(x.cpu_per_call_ms);
            fcpu.push_back(y.cpu_per_call_ms);
            busy += x.busy;
            calls += x.calls + x.busy;
            failed += x.failed;
            most_on_busy = std::max(most_on_busy, x.most_on_when_busy);
            lingering = std::max(lingering, x.most_lingering);
            // Little's law: nodes ending on average over calls ending per ms.
            linger_ms.push_back(x.mean_lingering / (x.per_second / 1000));
        }
        const std::string at = std::to_string(in_flight) + " in flight";
        row("calls per second, " + at, spread(brate, 0), spread(frate, 0), ratio_of(brate, frate),
            in_flight == 4 ? ">= 0.8x" : "-");
        if (p)
            row("calls per second, " + at + marked, spread(prate, 0), spread(frate, 0),
                ratio_of(prate, frate), in_flight == 4 ? ">= 0.8x" : "-");
        row("CPU per call (listener and node, ms), " + at, spread(bcpu, 3), spread(fcpu, 3),
            ratio_of(bcpu, fcpu), "<= 2.5x");
        if (p)
            row("CPU per call (listener and node, ms), " + at + marked, spread(pcpu, 3),
                spread(fcpu, 3), ratio_of(pcpu, fcpu), "<= 2.5x");
        row("told \"All nodes are busy\", " + at + ", --nodes " + std::to_string(nodes),
            std::to_string(busy) + " of " + std::to_string(calls) + " (most callers on then: " +
                std::to_string(most_on_busy) + "; calls that failed: " + std::to_string(failed) + ")",
            "0", "-", "0 while fewer than --nodes on");
        row("nodes running beyond the callers connected, most seen; mean hang-up to slot free "
            "(mean of those nodes over the call rate, ms), " + at,
            std::to_string(lingering) + "; " + spread(linger_ms, 2), "-", "-", "p99 <= 50 ms");
        SlotsFreed bf, ff;
        for (int r = 0; r < settings.repeats; ++r) {
            slots_freed(b, in_flight, settings.seconds, bf);
            slots_freed(f, in_flight, settings.seconds, ff);
        }
        row("hang-up to the node's slot free (reaped), each node matched to its caller, p50 / p99 (ms), " + at,
            freed_figure(bf), freed_figure(ff), "-", "p99 <= 50 ms");
    }
}

// ---- idle callers ----

struct Idle {
    std::vector<int> fds;
    std::vector<pid_t> nodes;
};

// count callers on the first screen of s; the floor's screen ends with the
// same status text.
Idle fill(const Server &s, const Board &board, int count)
{
    Idle idle;
    for (int i = 0; i < count; ++i) {
        int fd = connect_to(s.port);
        send(fd, kWontTerminalType.data(), kWontTerminalType.size(), MSG_NOSIGNAL);
        std::string got;
        if (!read_until(fd, got, board.status_texts[0])) throw std::runtime_error("caller not served");
        idle.fds.push_back(fd);
    }
    idle.nodes = serving_children(s.pid());
    return idle;
}

// ms from a key to the first byte back, each caller in turn.
// Every caller is sent 2 on even rounds and 8 on odd ones: the bar moves
// down and back.
std::vector<double> key_latency(const Idle &idle, const Board &board, bool board_side, int round)
{
    std::vector<double> out;
    for (int fd : idle.fds) {
        const std::string key = round % 2 ? "8" : "2";
        char byte[4096];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && read(fd, byte, sizeof byte) > 0) {}  // nothing stale
        const auto start = Clock::now();
        send(fd, key.data(), 1, MSG_NOSIGNAL);
        std::string got;
        ssize_t first = poll(&p, 1, 1000) > 0 ? read(fd, byte, sizeof byte) : -1;
        if (first <= 0) continue;
        out.push_back(Ms(Clock::now() - start).count());
        if (board_side) {  // the whole repaint, so the next caller's key meets a quiet node
            got.assign(byte, static_cast<size_t>(first));
            const auto &texts = board.status_texts;
            for (const auto end = Clock::now() + std::chrono::seconds(5); Clock::now() < end;) {
                if (std::any_of(texts.begin(), texts.end(), [&](auto &t) { return got.find(t) != std::string::npos; }))
                    break;
                if (poll(&p, 1, 100) > 0) {
                    ssize_t r = read(fd, byte, sizeof byte);
                    if (r <= 0) break;
                    got.append(byte, static_cast<size_t>(r));
                }
            }
        } else {
            while (poll(&p, 1, 2) > 0 && read(fd, byte, sizeof byte) > 0) {}
        }
    }
    return out;
}

// CPU of each process still there, by pid.
std::map<pid_t, double> cpu_of(const std::vector<pid_t> &pids)
{
    std::map<pid_t, double> out;
    for (pid_t p : pids)
        if (access(("/proc/" + std::to_string(p)).c_str(), F_OK) == 0) out[p] = cpu_ms(p, false);
    return out;
}

// CPU used between two samples by the processes in both; how many those are.
double cpu_between(const std::map<pid_t, double> &before, const std::map<pid_t, double> &after,
                   int &both)
{
    double sum = 0;
    both = 0;
    for (const auto &[pid, ms] : after)
        if (auto it = before.find(pid); it != before.end()) sum += ms - it->second, ++both;
    return sum;
}

double pss_per_node(const std::vector<pid_t> &pids)
{
    double sum = 0;
    int n = 0;
    for (pid_t p : pids)
        if (long k = pss_kib(p); k >= 0) sum += static_cast<double>(k), ++n;
    return n ? sum / n : NAN;
}

// One set of idle callers and what was measured of it.
struct IdleSet {
    Idle idle;
    std::vector<double> cpu, pss, keys;
    int on = 0;  // fewest callers still on in a window
};

void idle_part(const Settings &settings, const Board &board)
{
    for (int count : settings.idle) {
        Server b = start_board(settings, board, count);
        board.dir.write("first-screen.bin", capture_screen(board, b.port));
        until_childless(b.pid());
        Server f = start_floor(board.dir.file("first-screen.bin"));
        // With --before, that build's callers are on too, sampled over the
        // same windows: its rows follow this one's, marked so.
        std::optional<Server> p;
        if (!settings.before.empty()) p = start_board(settings, board, count, true);
        const auto filling = Clock::now();
        std::vector<IdleSet> sets(p ? 3 : 2);  // board, floor, before
        sets[0].idle = fill(b, board, count);
        const double fill_s = Ms(Clock::now() - filling).count() / 1000;
        sets[1].idle = fill(f, board, count);
        const auto filling_before = Clock::now();
        if (p) sets[2].idle = fill(*p, board, count);
        const double before_fill_s = Ms(Clock::now() - filling_before).count() / 1000;
        for (IdleSet &set : sets) set.on = count;
        for (int r = 0; r < settings.repeats; ++r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // screens settled
            std::vector<std::map<pid_t, double>> at_start;
            for (const IdleSet &set : sets) at_start.push_back(cpu_of(set.idle.nodes));
            const auto start = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(settings.seconds));
            const double window = Ms(Clock::now() - start).count();
            for (size_t i = 0; i < sets.size(); ++i) {
                IdleSet &set = sets[i];
                int on = 0;
                const double ms = cpu_between(at_start[i], cpu_of(set.idle.nodes), on);
                // Per caller on, so a caller the board let go (idle too long) does not count.
                set.cpu.push_back(100 * ms / window / std::max(on, 1) * count);
                set.on = std::min(set.on, on);
            }
            for (IdleSet &set : sets) {
                set.pss.push_back(pss_per_node(set.idle.nodes));
                auto keys = key_latency(set.idle, board, &set != &sets[1], r);
                set.keys.insert(set.keys.end(), keys.begin(), keys.end());
            }
        }
        const std::string n = std::to_string(count) + " idle callers";
        const IdleSet &fl = sets[1];
        const auto rows = [&](const IdleSet &x, const std::string &mark, double fill_seconds) {
            row("CPU of all nodes, % of one CPU, " + n + " (board callers put on in " +
                    fixed(fill_seconds, 1) + " s; fewest still on " + std::to_string(x.on) +
                    ", their CPU scaled to " + std::to_string(count) + ")" + mark,
                spread(x.cpu, 1), spread(fl.cpu, 1), ratio_of(x.cpu, fl.cpu), "<= 1.1x at 500");
            row("PSS per node (KiB), " + n + mark, spread(x.pss, 0), spread(fl.pss, 0),
                ratio_of(x.pss, fl.pss), "<= 128 KiB");
            row("key latency of every caller in turn, p50 / p99 (ms), " + n + mark,
                fixed(percentile(x.keys, 0.5), 3) + " / " + fixed(percentile(x.keys, 0.99), 3),
                fixed(percentile(fl.keys, 0.5), 3) + " / " + fixed(percentile(fl.keys, 0.99), 3),
                fixed(percentile(x.keys, 0.5) / percentile(fl.keys, 0.5), 2) + "x", "-");
        };
        rows(sets[0], "", fill_s);
        if (p) rows(sets[2], " (before: " + settings.before + ")", before_fill_s);
        for (const IdleSet &set : sets)
            for (int fd : set.idle.fds) close(fd);
    }
}

// ---- a 4 MB screen ----

// About 4 MB of lines that scroll, then the board's own screen (without
// its SAUCE record) so the items land where they belong.
std::string big_screen(const Board &board)
{
    std::string art = board.dir.read("KELMO.ANS");
    art = art.substr(0, art.find('\x1a'));
    std::string out;
    for (int line = 0; out.size() + art.size() < 4'000'000; ++line) {
        char text[96];
        std::snprintf(text, sizeof text, "\x1b[0;3%dm%05d the quick brown fox jumps over the lazy dog, %05d\r\n",
                      1 + line % 7, line, line);
        out += text;
    }
    return out + art;
}

struct ScreenTimes {
    double last_item_ms = NAN, after_file_ms = NAN;
};

ScreenTimes screen_call(int port, std::string_view file_tail, std::string_view first_item,
                        std::string_view last_item)
{
    ScreenTimes t;
    const auto start = Clock::now();
    int fd = connect_to(port);
    send(fd, kWontTerminalType.data(), kWontTerminalType.size(), MSG_NOSIGNAL);
    std::string got;
    if (read_until(fd, got, file_tail)) {
        const auto file_end = Clock::now();
        const size_t from = got.rfind(file_tail) + file_tail.size();  // near the end: quick
        if (read_until(fd, got, first_item, from)) t.after_file_ms = Ms(Clock::now() - file_end).count();
        if (read_until(fd, got, last_item, from)) t.last_item_ms = Ms(Clock::now() - start).count();
    }
    close(fd);
    return t;
}

// A caller of a web front: the upgrade's answer taken, then the frames.
struct WebCaller {
    int fd = -1;
    FrameDecoder frames;
    std::string raw;   // every frame as it came, when kept
    std::string text;  // the frames' payloads
    bool keep_raw = false;
    bool answered = false;  // the probe, should the board ask

    ~WebCaller()
    {
        if (fd >= 0) close(fd);
    }
    // Connects and upgrades; false when the answer is not a switch.
    bool open(int port)
    {
        fd = connect_to(port);
        const std::string key = new_key();
        const std::string ask = upgrade_request(port, key);
        if (fd < 0 || send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size()))
            return false;
        std::string head;
        char buffer[65536];
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            head.append(buffer, static_cast<size_t>(n));
            const size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            const std::string rest = head.substr(end + 4);
            head.resize(end + 4);
            if (!upgrade_accepted(head, key)) return false;
            take(rest);
            return true;
        }
    }
    void take(std::string_view bytes)
    {
        if (keep_raw) raw.append(bytes);
        const size_t had = text.size();
        frames.push(bytes, text);
        if (!answered && text.find(kProbe, had > kProbe.size() ? had - kProbe.size() : 0) != std::string::npos) {
            const std::string frame = client_frame(kProbeAnswer);
            send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            answered = true;
        }
    }
    // Reads until the payloads hold what (from offset from on); false at
    // the end or after 20 s.
    bool read_until(std::string_view what, size_t from = 0)
    {
        const auto end = Clock::now() + std::chrono::seconds(20);
        char buffer[65536];
        while (text.find(what, from) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (Clock::now() > end || poll(&p, 1, 1000) < 0) return false;
            if (!(p.revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            from = text.size() >= what.size() ? std::max(from, text.size() - what.size()) : from;
            take(std::string_view(buffer, static_cast<size_t>(n)));
        }
        return true;
    }
};

// The frames a web caller was sent up to the one that ends with (or holds)
// last_item, as they came on the wire; file is what they must hold whole.
std::string capture_web_frames(int port, std::string_view file, std::string_view last_item)
{
    WebCaller c;
    c.keep_raw = true;
    if (!c.open(port) || !c.read_until(last_item)) throw std::runtime_error("no items through the web front");
    if (c.text.find(file) == std::string::npos)
        throw std::runtime_error("the web caller was not sent the whole screen file");
    std::string payloads;
    for (size_t at = 0, size; (size = frame_size(std::string_view(c.raw).substr(at))) > 0; at += size) {
        FrameDecoder one;
        one.push(std::string_view(c.raw).substr(at, size), payloads);
        if (payloads.find(last_item) != std::string::npos) return c.raw.substr(0, at + size);
    }
    throw std::runtime_error("the last item is in no whole frame");
}

ScreenTimes web_screen_call(int port, std::string_view file_tail, std::string_view first_item,
                            std::string_view last_item)
{
    ScreenTimes t;
    const auto start = Clock::now();
    WebCaller c;
    if (c.open(port) && c.read_until(file_tail)) {
        const auto file_end = Clock::now();
        const size_t from = c.text.rfind(file_tail) + file_tail.size();  // near the end: quick
        if (c.read_until(first_item, from)) t.after_file_ms = Ms(Clock::now() - file_end).count();
        if (c.read_until(last_item, from)) t.last_item_ms = Ms(Clock::now() - start).count();
    }
    return t;
}

// Board and floor called by turns, five calls each per repeat: the two
// rows of a big screen (to the last item, and from the file's end to the
// first). call(true) calls the board, call(false) the floor.
template <typename Call>
void screen_rows(const Settings &settings, const std::string &last_label, const std::string &after_label,
                 Call call)
{
    std::vector<double> blast, flast, bafter, fafter;
    for (int r = 0; r < 5 * settings.repeats; ++r) {
        const ScreenTimes x = call(true);
        const ScreenTimes y = call(false);
        blast.push_back(x.last_item_ms);
        flast.push_back(y.last_item_ms);
        bafter.push_back(x.after_file_ms);
        fafter.push_back(y.after_file_ms);
    }
    row(last_label, spread(blast, 1), spread(flast, 1), ratio_of(blast, flast), "<= 2x");
    row(after_label, spread(bafter, 3), spread(fafter, 3), "-", "<= 5 ms");
}

// The 4 MB screen again, the caller coming through the web front (UTF-8,
// so the file's tail is looked for as the caller gets it); the floor
// answers the upgrade and writes the board's frames.
void web_screen_part(const Settings &settings, const Board &board, const std::string &screen,
                     const std::string &first_item, const std::string &last_item)
{
    const std::string utf8_screen = cp437_to_utf8(screen), utf8_first = cp437_to_utf8(first_item),
                      utf8_last = cp437_to_utf8(last_item);
    const std::string utf8_tail = utf8_screen.substr(utf8_screen.size() - 48);
    Server b = start_web_board(settings, board, 4);
    board.dir.write("big-screen-frames.bin", capture_web_frames(b.port, utf8_screen, utf8_last));
    Server f = start_web_floor(board.dir.file("big-screen-frames.bin"));
    screen_rows(settings, "the same through the web front (a WebSocket caller), connect to the last item text (ms)",
                "the first item text after the file's last byte, through the web front (ms)",
                [&](bool board_side) {
                    return web_screen_call(board_side ? b.port : f.port, utf8_tail, utf8_first, utf8_last);
                });
}

void screen_part(const Settings &settings, const Board &board)
{
    const std::string screen = big_screen(board);
    board.dir.write("KELMO.ANS", screen);
    const std::string tail = screen.substr(screen.size() - 48);
    const std::string first_item = ini_read(board.dir.file("ZUL!KIT.INI"), "Line1"),
                      last_item = ini_read(board.dir.file("ZUL!KIT.INI"), "Line5");
    Server b = start_board(settings, board, 4);
    // The floor writes what the board sent, up to its last item.
    int fd = connect_to(b.port);
    send(fd, kWontTerminalType.data(), kWontTerminalType.size(), MSG_NOSIGNAL);
    std::string got;
    if (!read_until(fd, got, last_item)) throw std::runtime_error("no items after the big screen");
    close(fd);
    board.dir.write("big-screen.bin", got.substr(0, got.find(last_item) + last_item.size()));
    Server f = start_floor(board.dir.file("big-screen.bin"));
    screen_rows(settings,
                "a " + fixed(static_cast<double>(screen.size()) / 1e6, 1) +
                    " MB KELMO.ANS over telnet, connect to the last item text (ms)",
                "the first item text after the file's last byte (ms)", [&](bool board_side) {
                    return screen_call(board_side ? b.port : f.port, tail, first_item, last_item);
                });
    web_screen_part(settings, board, screen, first_item, last_item);
}

Settings parse(int argc, char **argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeats" && i + 1 < argc) s.repeats = std::stoi(argv[++i]);
        else if (a == "--host" && i + 1 < argc) s.host = argv[++i];
        else if (a == "--before" && i + 1 < argc) s.before = argv[++i];
        else if (a == "--seconds" && i + 1 < argc) s.seconds = std::stod(argv[++i]);
        else if (a == "--idle" && i + 1 < argc) {
            s.idle.clear();
            std::istringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) s.idle.push_back(std::stoi(n));
        } else if (a == "idle" || a == "calls" || a == "screen") s.parts.insert(a);
        else throw std::runtime_error("usage: scale_bench [--repeats N] [--seconds S] [--idle N,N] [--host PATH] [--before PATH] [idle|calls|screen]...");
    }
    return s;
}

}  // namespace
}  // namespace kelmo::bench

int main(int argc, char **argv)
{
    using namespace kelmo::bench;
    try {
        const Settings settings = parse(argc, argv);
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        std::cout << "| figure | board | floor, same run | ratio | goal |\n|---|---|---|---|---|" << std::endl;
        // A board's settings files are old: the settings cache takes them.
        const auto settled = [] {
            std::this_thread::sleep_for(kelmo::kIniCacheSettle + std::chrono::milliseconds(100));
        };
        if (settings.wants("calls")) { Board board; settled(); calls_part(settings, board); }
        if (settings.wants("idle")) { Board board; settled(); idle_part(settings, board); }
        if (settings.wants("screen")) { Board board; settled(); screen_part(settings, board); }
    } catch (const std::exception &e) {
        std::cerr << "scale_bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
