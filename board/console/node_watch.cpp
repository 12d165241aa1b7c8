#include "board/console/node_watch.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>
#include <utility>

#include "board/quoted.h"
#include "board/console/watch_socket.h"
#include "board/fd.h"

namespace kelmo {
namespace {

// The limit deliver gives write_all for a console, which is written to directly and has no backlog
// as a spy has.
constexpr std::chrono::seconds kConsoleStall{1};
// The mirror's bytes digested per wait: all a key's repaint, and of a big
// screen about a millisecond's worth, so a key that comes meanwhile hardly
// waits.
constexpr size_t kDigestStep = 16 * 1024;

// What a sysop's text may hold on the caller's screen: printable ASCII,
// the same in every character set.
std::string plain_text(std::string_view text)
{
    std::string out;
    // Works whether char is signed or not: a byte from 0x80 up is either negative or above 0x7E,
    // and becomes '?' as ESC and line breaks do.
    for (char c : text) out += c >= 0x20 && c < 0x7F ? c : '?';
    return out;
}

}  // namespace

NodeWatch::NodeWatch(CallerLink &inner, int node, std::string caller, Hooks hooks)
    : LinkLayer(inner), node_(node), caller_(std::move(caller)), since_(std::time(nullptr)),
      hooks_(std::move(hooks))
{
}

void NodeWatch::describe(std::string kind, std::string address)
{
    kind_ = std::move(kind);
    address_ = std::move(address);
}

std::string NodeWatch::status_line() const
{
    const auto idle = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_key_);
    WatchStatus status{kind_, address_, since_, idle.count(), ""};
    if (hooks_ && hooks_->module) status.module = hooks_->module();
    if (hooks_ && hooks_->kept) hooks_->kept(status);
    return watch_status_line(status);
}

void NodeWatch::hang_up(std::string_view message, const std::string &event)
{
    // Sent before hung_up_ is set, because send refuses everything after that. Watchers see the
    // message too.
    send("\r\n" + plain_text(message) + "\r\n");
    hung_up_ = true;
    log(event);
}

NodeWatch::~NodeWatch()
{
    // Hooks go first, so nothing below can call into a session that may have ended already.
    hooks_.reset();
    watchers_.clear();
    // claim_ is released after this body, so the socket's name is removed while the node is still
    // held.
    close_socket();
}

Problem NodeWatch::offer(const std::string &run_dir, const NodeClaim *held, WaitingWatchSocket *waiting)
{
    const std::string dir = run_dir_or_default(run_dir);
    if (auto problem = prepare_run_dir(dir)) return *problem;
    // Whoever holds the node serves it: a socket there now was left behind.
    if (held == nullptr || held->node() != node_ || held->dir() != dir) {
        auto claim = NodeClaim::take(dir, node_);
        if (!claim) return claim.problem();
        claim_.emplace(std::move(*claim));
    }
    const std::string path = node_socket_path(dir, node_);
    if (waiting != nullptr && waiting->fd && waiting->dir != dir) {
        unlink(waiting->path.c_str());
        waiting->fd.reset();
    }
    auto socket = waiting != nullptr && waiting->fd ? place_watch_socket(*waiting, path) : open_watch_socket(path);
    if (!socket) return socket.problem();
    struct stat st {};
    stat(path.c_str(), &st);
    listen_ = std::move(*socket);
    fd_generation_ = next_fd_generation();
    socket_path_ = path;
    socket_dev_ = st.st_dev;
    socket_ino_ = st.st_ino;
    return std::nullopt;
}

ScreenMirror &NodeWatch::mirror()
{
    if (!mirror_) mirror_.emplace();
    return *mirror_;
}

void NodeWatch::close_socket()
{
    // Makes a second call harmless, as when the destructor runs after detach.
    if (!listen_) return;
    listen_.reset();
    fd_generation_ = next_fd_generation();
    // Only our own: another node may have taken the name since.
    struct stat st {};
    if (stat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_dev_ &&
        st.st_ino == socket_ino_)
        unlink(socket_path_.c_str());
    socket_path_.clear();
}

void NodeWatch::add_console(int in_fd, int out_fd, Charset charset)
{
    Watcher w;
    w.in_fd = in_fd;
    w.out_fd = out_fd;
    w.console = true;
    w.charset = charset;
    w.typing = KeysToUtf8(charset);
    watchers_.push_back(std::move(w));
    fd_generation_ = next_fd_generation();
}

void NodeWatch::detach()
{
    close_socket();  // first: a spy told of the end finds no socket left
    for (Watcher &w : watchers_)
        if (!w.console && !w.gone)
            drop(w, w.spy ? "spy left: pid " + std::to_string(w.pid) + ", session ended" : "");
    watchers_.clear();
    fd_generation_ = next_fd_generation();
    // Last, since the drops above still log. Without hooks, serve and wake_fds do nothing from
    // here on.
    hooks_.reset();
}

void NodeWatch::log(std::string_view event) const
{
    if (hooks_ && hooks_->log) hooks_->log(event);
}

void NodeWatch::serve()
{
    if (!hooks_ || hung_up_) return;
    // Until woken has been called once, the socket is tried on every pass; afterwards only when
    // spy_waiting_ was set, and the exchange clears it for the next round.
    if (!told_ || std::exchange(spy_waiting_, false)) accept_spies();
    if (told_) {
        for (Watcher &w : watchers_)
            if (std::exchange(w.ready, false)) read_keys(w);
    } else {
        // A console's descriptor may be a blocking one, so a poll that does not wait picks those
        // with something to read; otherwise read could hold up the caller.
        std::vector<pollfd> fds;
        for (const Watcher &w : watchers_) fds.push_back({w.in_fd, POLLIN, 0});
        if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0)
            for (size_t i = 0; i < fds.size(); ++i)
                if (fds[i].revents != 0) read_keys(watchers_[i]);
    }
    std::optional<Clock::time_point> now;  // read only when some watcher's keys wait
    for (Watcher &w : watchers_) {
        if (w.gone || !w.keys.pending()) continue;
        if (!now) now = Clock::now();
        // Bytes last read 30 ms ago are left to wait for the rest of their sequence; from 50 ms
        // on, idle hands out what there is.
        if (*now - w.last_byte < kSequencePause) continue;
        std::vector<ConsoleKey> keys;
        w.keys.idle(keys);
        for (const ConsoleKey &key : keys) take_key(w, key);
    }
    // An empty delivery retries the output a full socket left behind.
    for (Watcher &w : watchers_)
        if (!w.backlog.empty()) deliver(w, {});
    sweep();
}

void NodeWatch::accept_spies()
{
    if (!listen_) return;
    for (Fd fd; (fd = Fd(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)));) {
        uid_t uid;
        pid_t pid;
        bool allowed = peer_may_watch(fd.get(), uid, pid);
        const std::string peer = "pid " + std::to_string(pid) + ", user id " + std::to_string(uid);
        // Counts connections, not announced spies: a --who or --kick still connected takes one of
        // the four places too.
        size_t spies = std::count_if(watchers_.begin(), watchers_.end(),
                                     [](const Watcher &w) { return !w.console && !w.gone; });
        if (!allowed || spies >= kMaxSpies) {
            log("spy refused: " + peer +
                (allowed ? ", " + std::to_string(spies) + " spies watch already"
                         : " is not this node's user"));
            continue;
        }
        Watcher w;
        // Read before the move below takes the descriptor out of fd.
        w.in_fd = w.out_fd = fd.get();
        w.socket = std::move(fd);
        w.pid = pid;
        w.peer = peer;
        watchers_.push_back(std::move(w));
        fd_generation_ = next_fd_generation();
        // The redraw ends with the caller's cursor and pen, so the live bytes that follow continue
        // where the caller's screen stands.
        deliver(watchers_.back(), watch_hello(node_, caller_) + status_line() + mirror().redraw());
    }
}

void NodeWatch::read_keys(Watcher &w)
{
    if (w.gone) return;
    char buffer[4096];
    ssize_t n = w.console ? ::read(w.in_fd, buffer, sizeof buffer)
                          : receive_with_fd(w.in_fd, buffer, sizeof buffer, w.passed);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        drop(w, w.console ? std::string("local console closed")
                : w.spy   ? "spy left: pid " + std::to_string(w.pid)
                          : "");
        return;
    }
    std::string_view bytes(buffer, static_cast<size_t>(n));
    if (!w.console && !std::exchange(w.spoke, true)) {
        w.command = bytes[0] == kWatchCommand;
        if (!w.command) attached(w);  // a spy that types at once, unannounced
    }
    if (w.command) return take_command(w, bytes);
    take_keys(w, bytes);
}

void NodeWatch::attached(Watcher &w)
{
    w.spy = true;
    log("spy attached: " + w.peer);
}

void NodeWatch::take_keys(Watcher &w, std::string_view bytes)
{
    if (bytes.empty()) return;
    w.last_byte = Clock::now();
    std::vector<ConsoleKey> keys;
    w.keys.push(bytes, keys);
    for (const ConsoleKey &key : keys) take_key(w, key);
}

void NodeWatch::take_key(Watcher &w, const ConsoleKey &key)
{
    if (hung_up_) return;
    if (key.key == 0 && key.bytes == std::string_view(&kHangUp, 1)) {
        hang_up(kSysopEnded, w.console ? std::string("the local console hung the caller up")
                                       : "spy pid " + std::to_string(w.pid) + " hung the caller up");
        return;
    }
    if (key.key != 0 && hooks_->local_key && hooks_->local_key(key.key)) return;
    typed_ += w.typing.push(key.bytes);
}

void NodeWatch::take_command(Watcher &w, std::string_view bytes)
{
    w.command_line += bytes;
    const size_t end = w.command_line.find('\n');
    if (end == std::string::npos) {
        if (w.command_line.size() > kMaxCommand)
            drop(w, "spy pid " + std::to_string(w.pid) + " sent too long a command");
        return;
    }
    const std::string line = w.command_line.substr(1, end - 1);  // after the NUL
    if (line == kWatchAnnounce && !w.spy) {
        // A spy: what follows its line are keys.
        const std::string rest = w.command_line.substr(end + 1);
        w.command = false;
        w.command_line.clear();
        attached(w);
        return take_keys(w, rest);
    }
    if (line.starts_with(std::string(kReturnCommand) + "\t") && end <= kMaxCommand)
        return take_back(w, line);
    if (line.starts_with(kKickCommand) && end <= kMaxCommand) {
        const std::string text = line.substr(kKickCommand.size());
        hang_up(text, "spy pid " + std::to_string(w.pid) + " hung the caller up, telling them " +
                          in_quotes(plain_text(text)));
        return;
    }
    drop(w, "spy pid " + std::to_string(w.pid) + " sent an unknown command");
}

void NodeWatch::take_back(Watcher &w, std::string_view line)
{
    ReturningLine told;
    Problem problem;
    if (!hooks_->take_back) problem = "this node does not keep its caller";
    else if (!parse_return_command(line, told)) problem = "a return command it cannot read";
    else if (told.caller != caller_) problem = "another caller's line";
    else if (!w.passed) problem = "no line passed with it";
    else problem = hooks_->take_back(std::move(w.passed), told);
    if (problem) {
        drop(w, "line handed back by pid " + std::to_string(w.pid) + " refused: " + *problem);
        return;
    }
    ssize_t ignored = ::send(w.out_fd, kReturnTaken.data(), kReturnTaken.size(),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
    drop(w, "");
    describe(told.kind, told.address);
    last_key_ = Clock::now();
    // The screen as it stands, in the new line's character set.
    inner_.send(mirror().redraw());
}

void NodeWatch::deliver(Watcher &w, std::string_view bytes)
{
    if (w.gone) return;
    if (w.console) {
        bool ok = write_all(w.out_fd, for_terminal(w.charset, bytes), kConsoleStall);
        if (!ok) drop(w, "local console stopped taking output");
        return;
    }
    // New bytes join the end of the backlog even when the socket has room, which keeps the output
    // in order.
    w.backlog += bytes;
    while (!w.backlog.empty()) {
        ssize_t n = ::send(w.out_fd, w.backlog.data(), w.backlog.size(),
                           MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            w.backlog.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The socket is full: the rest waits for the next send or serve.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        drop(w, "spy left: pid " + std::to_string(w.pid));
        return;
    }
    // Tested after sending, so a large burst counts only by the part the socket did not take.
    if (w.backlog.size() > kMaxBacklog)
        drop(w, "spy dropped: pid " + std::to_string(w.pid) + " did not keep up");
}

void NodeWatch::drop(Watcher &w, std::string_view why)
{
    if (w.gone) return;
    w.gone = true;
    if (!why.empty()) log(why);
    w.socket.reset();
    // The closed number may be given to the next connection, so the link has to be shown that the
    // set changed even if the numbers look the same.
    fd_generation_ = next_fd_generation();
}

void NodeWatch::sweep()
{
    std::erase_if(watchers_, [](const Watcher &w) { return w.gone; });
}

void NodeWatch::hand_over(std::string &in, size_t max)
{
    // What exceeds max stays for the next call: with 10 bytes typed and max 4, the last 6 remain.
    const size_t n = std::min(max, typed_.size());
    in.append(typed_, 0, n);
    typed_.erase(0, n);
}

std::chrono::microseconds NodeWatch::until_sequence_pause(std::chrono::microseconds wait) const
{
    std::optional<Clock::time_point> now;
    for (const Watcher &w : watchers_) {
        if (w.gone || !w.keys.pending()) continue;
        if (!now) now = Clock::now();
        // With wait at 200 ms and the last byte 30 ms old, the result is 20 ms; at 60 ms old, left
        // is -10 ms and becomes 0.
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            w.last_byte + kSequencePause - *now);
        // wait must not be negative, as clamp needs its lower bound to be no greater than its
        // upper.
        wait = std::clamp(left, std::chrono::microseconds(0), wait);
    }
    return wait;
}

bool NodeWatch::receive(std::string &in, size_t max, std::chrono::microseconds wait)
{
    if (mirror_ && mirror_->behind()) mirror_->digest(kDigestStep);
    serve();
    if (hung_up_) return false;
    const size_t start = in.size();
    hand_over(in, max);
    // With keys already in hand, the inner link is asked for what it has but not waited on.
    if (in.size() > start) wait = std::chrono::microseconds(0);
    const size_t before = in.size();
    bool alive = inner_.receive(in, max - (in.size() - start), until_sequence_pause(wait));
    for (size_t i = before; i < in.size(); ++i)
        if (caller_keys_.push(in[i])) last_key_ = Clock::now();
    // Watchers may have typed during the wait; this second pass gets their keys into the same
    // call.
    serve();
    if (hung_up_) return false;
    // max covers both sources together: of 10, 3 typed earlier and 5 from the caller leave room
    // for 2.
    hand_over(in, max - (in.size() - start));
    return alive;
}

IdleWait *NodeWatch::idle_wait()
{
    if (hung_up_ || !typed_.empty() || (mirror_ && mirror_->behind())) return nullptr;
    if (hooks_ && (!told_ || spy_waiting_)) return nullptr;
    for (const Watcher &w : watchers_)
        if (w.gone || w.ready || w.keys.pending() || !w.backlog.empty()) return nullptr;
    return pass_idle_wait();
}

bool NodeWatch::send(std::string_view bytes)
{
    if (hung_up_) return false;
    const bool sent = inner_.send(bytes);  // the caller first; watchers can wait
    // Fed even when nobody watches, since a spy who comes later must be shown the whole screen.
    mirror().feed(bytes);
    for (Watcher &w : watchers_) deliver(w, bytes);
    sweep();
    return sent;
}

std::string NodeWatch::gone_reason() const
{
    return hung_up_ ? "hung up by the sysop" : inner_.gone_reason();
}

// Unique across the process, so a watch made where an old one was never
// passes for it.
uint64_t NodeWatch::next_fd_generation()
{
    static uint64_t last = 0;
    return ++last;
}

size_t NodeWatch::wake_fds(int *fds, size_t room) const
{
    if (!hooks_ || hung_up_) return 0;
    size_t n = 0;
    if (listen_ && n < room) fds[n++] = listen_.get();
    for (const Watcher &w : watchers_)
        if (!w.gone && n < room) fds[n++] = w.in_fd;
    return n;
}

void NodeWatch::woken(const int *ready, size_t count)
{
    told_ = true;
    for (size_t i = 0; i < count; ++i) {
        if (ready[i] == listen_.get()) spy_waiting_ = true;
        // Sets flags and reads nothing; the next serve reads these watchers and clears the flags.
        for (Watcher &w : watchers_)
            if (w.in_fd == ready[i]) w.ready = true;
    }
}

}  // namespace kelmo
