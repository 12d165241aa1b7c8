#include "board/doors/run_door.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "board/doors/door_process.h"
#include "board/doors/door_server.h"
#include "board/doors/door_setup.h"
#include "board/doors/door_spec.h"
#include "board/doors/stderr_head.h"
#include "board/fd.h"
#include "board/quoted.h"

namespace kelmo {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr std::string_view kNotAvailable = "\r\nThat door is not available.\r\n";
constexpr std::string_view kBusy = "\r\nThat door is busy, please try again later.\r\n";
constexpr std::string_view kDoorTimeUp = "\x1b[0m\r\nYour time in that door is up.\r\n";
// After a door, whatever it left set: the main screen back, the scroll
// region and origin mode reset (the cursor kept where it stands), the
// letters of the ASCII set, lines wrapping, plain colours and the cursor
// shown.  The cursor is saved before leaving the alternate screen, so a
// door that never entered one keeps its place there too.
constexpr std::string_view kAfterDoor =
    "\x1b" "7\x1b[?1049l"
    "\x1b" "7\x1b[?6l\x1b[r\x1b" "8"
    "\x1b(B\x0f\x1b[?7h\x1b[0m\x1b[?25h";
// Bytes the caller typed that wait for the door; beyond it no more is read.
constexpr size_t kMostTowardDoor = 4096;
// A door that ends sooner than this most likely could not start.
constexpr std::chrono::seconds kQuickDoor{1};

// One of the door's nodes callers at once, held while it runs: a byte-range
// lock on the door's slot file in the settings directory, let go by the
// kernel however the node ends.
class DoorSlot {
public:
    // nullopt when every slot is taken.
    static Result<std::optional<DoorSlot>> take(const std::string &settings_dir,
                                                const std::string &door, long nodes)
    {
        std::string lower = door;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string path = (fs::path(settings_dir) / ("DOORS.INI." + lower + ".lock")).string();
        Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660));
        if (!fd) return Failed{"cannot open " + path + ": " + std::strerror(errno)};
        for (long slot = 0; slot < nodes; ++slot) {
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = slot;
            lock.l_len = 1;
            if (::fcntl(fd.get(), F_OFD_SETLK, &lock) == 0) return std::optional<DoorSlot>(DoorSlot(std::move(fd)));
        }
        return std::optional<DoorSlot>();
    }

private:
    explicit DoorSlot(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

// The door's descriptors that end the caller's waits: its output, its
// standard error, its end.
class DoorWake : public WakeSources {
public:
    explicit DoorWake(const DoorProcess &door) : door_(door) {}
    size_t wake_fds(int *fds, size_t room) const override
    {
        size_t n = 0;
        for (int fd : {door_.channel(), door_.error_channel(), door_.exit_fd()})
            if (fd >= 0 && n < room) fds[n++] = fd;
        return n;
    }
    void woken(const int *, size_t) override {}

private:
    const DoorProcess &door_;
};

// The wake sources given to the caller's waits while the door runs.
class WakeGuard {
public:
    WakeGuard(DoorSession &session, WakeSources &wake) : session_(session), on_(session.door_wake(&wake)) {}
    ~WakeGuard() { session_.door_wake(nullptr); }
    bool on() const { return on_; }

private:
    DoorSession &session_;
    bool on_;
};

enum class Ending { by_itself, door_time, caller_gone };

std::string window_text(std::pair<uint16_t, uint16_t> size)
{
    return std::to_string(size.first) + "x" + std::to_string(size.second);
}

std::string clamped_text(std::pair<uint16_t, uint16_t> callers, std::pair<uint16_t, uint16_t> given)
{
    return "caller's window " + window_text(callers) + " given to the door as " + window_text(given);
}

class Relay {
public:
    // window: the caller's window, followed by a pty door's; nullptr: none.
    // A pty door's standard error is the caller's too (a socket door's is
    // only kept for the log).  said_clamped: a clamped window was logged already.
    Relay(DoorSession &session, DoorProcess &door, const DoorSpec &spec, const CallerTerminal *window,
          std::pair<uint16_t, uint16_t> size, bool show_errors, bool said_clamped)
        : session_(session), door_(door), spec_(spec), charset_(spec.charset), window_(window), size_(size),
          show_errors_(show_errors), said_clamped_(said_clamped) {}

    Ending run(std::optional<Clock::time_point> deadline)
    {
        DoorWake wake(door_);
        WakeGuard guard(session_, wake);
        for (;;) {
            if (door_.ended()) {
                while (pass_output() && more_) continue;  // all it wrote before it ended
                pass_errors();
                return Ending::by_itself;
            }
            const auto now = Clock::now();
            if (deadline && now >= *deadline) return Ending::door_time;
            microseconds wait = std::chrono::seconds(1);
            if (deadline) wait = std::min(wait, std::chrono::ceil<microseconds>(*deadline - now));
            if (!guard.on() || !toward_.empty()) wait = std::min(wait, microseconds(20'000));
            std::string keys;
            const bool read = door_.channel() >= 0 && toward_.size() < kMostTowardDoor;
            const bool alive = session_.door_wait(keys, read, wait);
            take_keys(keys);
            pass_keys();
            follow_window();
            if (!pass_output() || !pass_errors() || !alive) return Ending::caller_gone;
        }
    }

    const StderrHead &errors() const { return errors_; }
    // Whether the door wrote anything to the caller.
    bool wrote() const { return wrote_; }

private:
    // The caller's keys come as UTF-8; a PC door gets them in its set, once
    // told in the log of characters that set lacks.
    void take_keys(std::string_view keys)
    {
        if (charset_ == Charset::utf8) {
            toward_ += keys;
            return;
        }
        toward_ += to_pc_.push(keys);
        if (to_pc_.lacked() == 0 || std::exchange(lack_told_, true)) return;
        session_.door_log("door " + in_quotes(spec_.name) +
                          ": keys the PC character set lacks are sent to it as '?'");
    }

    void pass_keys()
    {
        if (toward_.empty() || door_.channel() < 0) return;
        const ssize_t n = ::write(door_.channel(), toward_.data(), toward_.size());
        if (n > 0) toward_.erase(0, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN && errno != EINTR) toward_.clear();
    }

    // A caller who resizes their window resizes the door's terminal, and the
    // door is sent SIGWINCH by it.
    void follow_window()
    {
        if (window_ == nullptr || !window_->window || door_.channel() < 0) return;
        const auto callers = window_->window();
        const DoorWindow window = door_window(callers);
        const auto size = window.size;
        if (size.first == 0 || size.second == 0 || size == size_) return;
        if (window.clamped && !said_clamped_) {
            session_.door_log(clamped_text(callers, size));
            said_clamped_ = true;
        }
        size_ = size;
        winsize ws{size.second, size.first, 0, 0};
        ::ioctl(door_.channel(), TIOCSWINSZ, &ws);
    }

    // What the door wrote since, to the caller in one send; false once the
    // caller is gone.
    bool pass_output()
    {
        std::string out;
        char buffer[16384];
        more_ = false;
        while (door_.channel() >= 0 && !(more_ = out.size() >= 65536)) {
            const ssize_t n = ::read(door_.channel(), buffer, sizeof buffer);
            if (n > 0) {
                out.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || errno != EAGAIN) door_.close_channel();  // EIO: the door let its terminal go
            break;
        }
        if (out.empty()) return true;
        wrote_ = true;
        session_.door_wrote(out);
        return session_.door_send(charset_ == Charset::utf8 ? decode_.push(out) : out);
    }

    // What the door wrote on its standard error since: kept for the log,
    // and shown the way its terminal would (LF as CR LF) when it has one.
    bool pass_errors()
    {
        std::string out;
        char buffer[4096];
        while (door_.error_channel() >= 0 && out.size() < 65536) {
            const ssize_t n = ::read(door_.error_channel(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0 || errno != EAGAIN) door_.close_error_channel();
                break;
            }
            errors_.push({buffer, static_cast<size_t>(n)});
            if (!show_errors_) continue;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == '\n' && (i > 0 ? buffer[i - 1] : last_error_) != '\r') out += '\r';
                out += buffer[i];
            }
            last_error_ = buffer[n - 1];
        }
        if (out.empty()) return true;
        return session_.door_send(charset_ == Charset::utf8 ? error_decode_.push(out) : out);
    }

    DoorSession &session_;
    DoorProcess &door_;
    const DoorSpec &spec_;
    Charset charset_;
    const CallerTerminal *window_;
    std::pair<uint16_t, uint16_t> size_;
    bool show_errors_;
    Utf8ToCp437 decode_, error_decode_;
    Utf8ToCp437 to_pc_;
    bool lack_told_ = false;
    std::string toward_;
    bool more_ = false;  // the last pass stopped at its limit with output waiting
    bool wrote_ = false;
    StderrHead errors_;
    char last_error_ = '\0';
    bool said_clamped_;
};

Status said(DoorSession &session, std::string_view text)
{
    return session.door_send(text) ? Status::go_on : Status::caller_gone;
}

Status not_available(DoorSession &session, const std::string &name, const std::string &why)
{
    session.door_log("door " + in_quotes(name) + " not available: " + why);
    return said(session, kNotAvailable);
}

std::string seconds_text(Clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

const char *io_text(DoorLaunch::Io io) { return io == DoorLaunch::Io::pty ? "pty" : "a socket pair"; }

std::string started_text(const DoorSpec &door, const PreparedDoor &p)
{
    std::string text = "door " + in_quotes(door.name) + " started: " + io_text(p.launch.io);
    if (p.launch.io == DoorLaunch::Io::pty)
        text += " " + std::to_string(p.launch.columns) + "x" + std::to_string(p.launch.rows);
    text += ", " + p.drop_name;
    if (!p.time) return text + ", no time limit";
    char minutes[32];
    std::snprintf(minutes, sizeof minutes, "%.4g", std::chrono::duration<double>(*p.time).count() / 60);
    return text + ", " + minutes + " minutes allowed";
}

const char *how_ended(Ending ending)
{
    return ending == Ending::by_itself ? "by itself" : ending == Ending::door_time ? "its time is up" : "caller gone";
}

std::string ended_text(const DoorSpec &door, Ending ending, const DoorEnd &end, Clock::duration took)
{
    const bool killed = end.reaping.leader_killed;
    return "door " + in_quotes(door.name) + " ended (" + how_ended(ending) + "): " + door_end_text(end.status) +
           (killed ? " after SIGHUP was ignored for " + std::to_string(kDoorKillGrace.count()) + " s" : "") +
           ", after " + seconds_text(took) + ", " + reaping_text(end.reaping);
}

// A door that stopped at once, or spoke only there, has its standard error
// logged: the reason it gives is seldom seen otherwise.
void log_errors(DoorSession &session, const DoorSpec &door, const StderrHead &errors, bool wrote,
                Clock::duration took)
{
    if (errors.empty() || (wrote && took >= kQuickDoor)) return;
    session.door_log("door " + in_quotes(door.name) + " standard error: " + errors.quoted());
}

Status run_prepared(DoorSession &session, const DoorSpec &door, PreparedDoor &p)
{
    if (!session.door_send("")) return Status::caller_gone;
    const auto started = Clock::now();
    auto process = DoorProcess::start(p.launch);
    if (!process) return not_available(session, door.name, "cannot start " + process.problem());
    session.door_log(started_text(door, p));
    if (p.clamped) session.door_log(clamped_text(*p.clamped, {p.launch.columns, p.launch.rows}));
    std::optional<Clock::time_point> deadline;
    const auto caller_left = session.door_caller().time_left;
    if (p.time && (!caller_left || *p.time < *caller_left)) deadline = started + *p.time;
    const bool pty = p.launch.io == DoorLaunch::Io::pty;
    Relay relay(session, *process, door, pty ? session.door_caller().terminal : nullptr,
                {p.launch.columns, p.launch.rows}, pty, p.clamped.has_value());
    const Ending ending = relay.run(deadline);
    const auto took = Clock::now() - started;
    const DoorEnd end = process->end_all(kDoorKillGrace);
    log_errors(session, door, relay.errors(), relay.wrote(), took);
    session.door_log(ended_text(door, ending, end, took));
    session.door_ended({how_ended(ending), end.status, end.reaping.leader_killed, took, end.reaping,
                        relay.errors().quoted()});
    if (ending == Ending::caller_gone) return Status::caller_gone;
    if (ending == Ending::door_time && said(session, kDoorTimeUp) != Status::go_on) return Status::caller_gone;
    return said(session, kAfterDoor);
}

// The rlogin handshake's fields filled in for the caller, or why not.
Result<std::string> server_hello(const DoorServer &server, const DoorSession::Caller &caller,
                                 const std::string &terminal)
{
    ServerValues values{caller.name, std::to_string(caller.node), "", !server.secret.empty()};
    if (values.has_secret) {
        auto secret = read_door_secret(server.secret);
        if (!secret) return Failed{secret.problem()};
        values.secret = std::move(*secret);
    }
    std::string fields[3];
    const std::string *templates[] = {&server.client_user, &server.server_user, &server.terminal};
    for (int i = 0; i < 3; ++i) {
        auto filled = fill_server_template(i == 2 && templates[i]->empty() ? terminal : *templates[i], values);
        if (!filled) return Failed{"its handshake: " + filled.problem()};
        fields[i] = std::move(*filled);
    }
    return rlogin_hello(server, fields[0], fields[1], fields[2]);
}

std::string server_ended_text(const DoorSpec &door, ServerEnding ending, Clock::duration took)
{
    const char *how = ending == ServerEnding::server_closed ? "by itself): the server closed the connection"
                      : ending == ServerEnding::door_time   ? "its time is up): the connection closed"
                                                            : "caller gone): the connection closed";
    return "door " + in_quotes(door.name) + " ended (" + how + ", after " + seconds_text(took);
}

// A door that is another board: the caller connected to it for the door's time.
Status run_server_door(DoorSession &session, const DoorSpec &door, const DoorSession::Caller &caller)
{
    const DoorServer &server = *door.server;
    // The server picks its character set by the terminal type: the one the
    // door is read in.
    const std::string type = door.charset == Charset::utf8 ? known_terminal(caller.terminal ? caller.terminal->type : "")
                                                           : "ansi";
    ServerRun run{&server, door.charset, "", type, caller.terminal, std::nullopt};
    if (server.protocol == DoorServer::Protocol::rlogin) {
        auto hello = server_hello(server, caller, type);
        if (!hello) return not_available(session, door.name, hello.problem());
        run.hello = std::move(*hello);
    }
    if (!session.door_send("")) return Status::caller_gone;
    const auto started = Clock::now();
    auto socket = connect_door_server(server);
    if (!socket) return not_available(session, door.name, socket.problem());
    const auto time = door_time(door, caller);
    const auto caller_left = caller.time_left;
    if (time && (!caller_left || *time < *caller_left)) run.deadline = started + *time;
    char minutes[32] = "no time limit";
    if (time) std::snprintf(minutes, sizeof minutes, "%.4g minutes allowed", std::chrono::duration<double>(*time).count() / 60);
    session.door_log("door " + in_quotes(door.name) + " started: " + server.url() + ", " + minutes);
    const ServerEnding ending = relay_door_server(session, *socket, run);
    socket->reset();
    const auto took = Clock::now() - started;
    session.door_log(server_ended_text(door, ending, took));
    const char *how = ending == ServerEnding::server_closed ? "by the server"
                      : ending == ServerEnding::door_time   ? "its time is up" : "caller gone";
    session.door_ended({how, 0, false, took, {}, ""});
    if (ending == ServerEnding::caller_gone) return Status::caller_gone;
    if (ending == ServerEnding::door_time && said(session, kDoorTimeUp) != Status::go_on) return Status::caller_gone;
    return said(session, kAfterDoor);
}

}  // namespace

DoorWindow door_window(std::pair<uint16_t, uint16_t> callers)
{
    const auto within = [](uint16_t n, uint16_t fewest, uint16_t most) {
        return n == 0 ? n : std::clamp(n, fewest, most);
    };
    const std::pair<uint16_t, uint16_t> size = {
        within(callers.first, DoorWindow::kFewestColumns, DoorWindow::kMostColumns),
        within(callers.second, DoorWindow::kFewestRows, DoorWindow::kMostRows)};
    return {size, size != callers};
}

Status run_door(DoorSession &session, const std::string &name)
{
    const DoorSession::Caller caller = session.door_caller();
    auto door = read_door(caller.settings_dir, name);
    if (!door) return not_available(session, name, door.problem());
    std::optional<DoorSlot> slot;
    if (door->nodes) {
        auto taken = DoorSlot::take(caller.settings_dir, door->name, *door->nodes);
        if (!taken) return not_available(session, door->name, taken.problem());
        if (!*taken) {
            session.door_log("door " + in_quotes(door->name) + " busy: " + std::to_string(*door->nodes) +
                             " caller(s) in it already");
            return said(session, kBusy);
        }
        slot = std::move(**taken);
    }
    if (door->server) return run_server_door(session, *door, caller);
    auto prepared = prepare_door(session, *door, caller);
    if (!prepared) return not_available(session, door->name, prepared.problem());
    return run_prepared(session, *door, *prepared);
}

}  // namespace kelmo
