/*
 * Keeps calls and failed log-ons per address in a text file that several processes can share.
 * Every change goes through with_lines, which locks the file, parses it, drops stale entries,
 * applies the change and writes the whole text back. admit adds a line for the current process and
 * the destructor removes it; failed raises an address's count, which delay turns into a wait.
 * let_in_alone applies them to one connection, admitting it before any wait.
 */
#include "board/nodes/shared_limits.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "board/activity_log.h"
#include "board/net/ip_address.h"
#include "board/net/logon_backoff.h"
#include "board/nodes/caller_gate.h"

namespace kelmo {
namespace {

constexpr size_t kMostBytes = 1 << 20;  // more is not this file's

// The pid alone could later belong to another process, so the start time is kept with it to tell
// the two apart.
struct Call {
    std::string address;
    int pid = 0;
    long long start = 0;
};

struct Failures {
    std::string address;
    int count = 0;
    long long last = 0;  // seconds since 1970
};

long long now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void tell(int fd, std::string_view text)
{
    // A caller who does not read must not hold up the board, so text that does not fit at once is
    // dropped.
    ssize_t ignored = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
}

// Waits until until; false when the caller on fd hangs up first.
bool wait_out(int fd, std::chrono::steady_clock::time_point until)
{
    for (;;) {
        // Rounded up, so that a last 0.4 ms is waited as 1 ms and not taken for 0, which would
        // return early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        // Only a hang-up is asked for: typed input does not end the wait. A signal may cut poll
        // short, and the loop then works out the time left anew.
        pollfd p{fd, POLLRDHUP, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) > 0 &&
            (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)
            return false;
    }
}

std::string read_all(int fd)
{
    std::string text;
    char buffer[8192];
    // Reads by offset, so the descriptor's own position does not matter. An error ends the text as
    // the end of the file does.
    for (ssize_t n; text.size() < kMostBytes &&
                    (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

struct SharedLimits::Lines {
    std::vector<Call> calls;
    std::vector<Failures> failures;

    // A line torn by a crash, or anything else, is left out.
    explicit Lines(const std::string &text)
    {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string kind, address;
            long long a = 0, b = 0;
            // Words are split at blanks, so an address must hold none. Lines of another kind pass
            // this test but are kept in neither list, and so vanish at the next rewrite.
            if (!(words >> kind >> address >> a >> b)) continue;
            if (kind == "call") calls.push_back({address, static_cast<int>(a), b});
            if (kind == "fail") failures.push_back({address, static_cast<int>(a), b});
        }
    }
    std::string text() const
    {
        std::string out;
        for (const Call &c : calls)
            out += "call " + c.address + " " + std::to_string(c.pid) + " " + std::to_string(c.start) + "\n";
        for (const Failures &f : failures)
            out += "fail " + f.address + " " + std::to_string(f.count) + " " + std::to_string(f.last) + "\n";
        return out;
    }
    Failures *failing(const std::string &address)
    {
        auto found = std::find_if(failures.begin(), failures.end(),
                                  [&](const Failures &f) { return f.address == address; });
        return found == failures.end() ? nullptr : &*found;
    }
    // Calls whose process is gone, and addresses forgotten.
    void drop_past(long long now)
    {
        // A process that is gone gives -1 and a reused pid gives another start time; neither
        // matches the one noted.
        std::erase_if(calls, [](const Call &c) { return process_start(c.pid) != c.start; });
        const long long forget = std::chrono::seconds(LogonBackoff::kForgetAfter).count();
        std::erase_if(failures, [&](const Failures &f) { return now - f.last >= forget; });
    }
};

long long process_start(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return -1;
    // Fields are counted after the name, which may hold blanks and ')'.
    const size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(text.substr(name_end + 1));
    std::string field;
    // The pid and the name were fields 1 and 2, so counting goes on at 3; field 22 is the start
    // time in clock ticks since boot.
    for (int n = 3; fields >> field; ++n)
        if (n == 22) return std::atoll(field.c_str());
    return -1;
}

Result<SharedLimits> SharedLimits::open(const std::string &run_dir)
{
    const std::string path = run_dir + "/callers";
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return Failed{"cannot open " + path + ": " + std::strerror(errno)};
    return SharedLimits(std::move(fd));
}

SharedLimits::~SharedLimits()
{
    // Without an admitted call there is no line of this process to take out.
    if (!fd_ || !counted_) return;
    const int self = getpid();
    with_lines([&](Lines &lines, long long) {
        std::erase_if(lines.calls, [&](const Call &c) { return c.pid == self; });
    });
}

template <class F>
void SharedLimits::with_lines(F change)
{
    // The lock belongs to the open file, so processes shut each other out only if each opened it
    // itself. When locking fails change does not run: admit then refuses and delay gives 0.
    if (flock(fd_.get(), LOCK_EX) != 0) return;
    Lines lines(read_all(fd_.get()));
    const long long now = now_seconds();
    // Done before the change, so that admit does not count calls whose process ended without
    // removing its line.
    lines.drop_past(now);
    change(lines, now);
    const std::string text = lines.text();
    if (ftruncate(fd_.get(), 0) == 0) {
        ssize_t ignored = pwrite(fd_.get(), text.data(), text.size(), 0);
        (void)ignored;  // a torn file only forgets
    }
    flock(fd_.get(), LOCK_UN);
}

bool SharedLimits::admit(const std::string &address, int per_address)
{
    bool admitted = false;
    with_lines([&](Lines &lines, long long) {
        const auto on = std::count_if(lines.calls.begin(), lines.calls.end(),
                                      [&](const Call &c) { return c.address == address; });
        // With a limit of 2, a third call finds 2 on and is refused. With 0 none is refused, but
        // the call is still noted.
        if (per_address > 0 && on >= per_address) return;
        lines.calls.push_back({address, getpid(), process_start(getpid())});
        admitted = true;
    });
    counted_ = counted_ || admitted;
    return admitted;
}

void SharedLimits::failed(const std::string &address)
{
    with_lines([&](Lines &lines, long long now) {
        Failures *f = lines.failing(address);
        if (f == nullptr) {
            // Starts at 0 because the increment below counts this failure, for new and known
            // addresses alike.
            lines.failures.push_back({address, 0, now});
            f = &lines.failures.back();
        }
        ++f->count;
        f->last = now;
        if (lines.failures.size() <= kMostAddresses) return;
        // Newest first, so that the resize drops the addresses whose last failure is oldest.
        // Sorting moves the entries, so f must not be used after it.
        std::sort(lines.failures.begin(), lines.failures.end(),
                  [](const Failures &a, const Failures &b) { return a.last > b.last; });
        lines.failures.resize(kMostAddresses);
    });
}

std::chrono::seconds SharedLimits::delay(const std::string &address)
{
    std::chrono::seconds wait{0};
    with_lines([&](Lines &lines, long long) {
        if (const Failures *f = lines.failing(address))
            wait = LogonBackoff::delay_for(f->count);
    });
    return wait;
}

bool let_in_alone(SharedLimits &limits, int fd, int per_address, RunConfig &config, const CallerInfo &info)
{
    const auto ip = peer_address(info.peer);
    // A peer without an IP address has nothing to count by and is let in without limits.
    if (!ip) return true;
    const std::string address = ip->text();
    ActivityLog log(config.log_file, config.node, config.session.caller);
    if (!limits.admit(address, per_address)) {
        tell(fd, kTooManyCalls);
        log.write("connection from " + info.peer + " refused: " + std::to_string(per_address) +
                  " calls from that address already");
        return false;
    }
    if (!config.logon) return true;
    // The hook keeps a reference to limits, which must outlive its use, but its own copy of the
    // address.
    config.logon->failed = [&limits, address] { limits.failed(address); };
    const auto wait = limits.delay(address);
    if (wait.count() == 0) return true;
    tell(fd, kPleaseWait);
    log.write("connection from " + info.peer + " held " + std::to_string(wait.count()) +
              " s: too many failed log-ons");
    // The call was admitted above, so it counts against its address while it waits. A hang-up
    // gives false, and the line goes when limits is destroyed.
    return wait_out(fd, std::chrono::steady_clock::now() + wait);
}

}  // namespace kelmo
