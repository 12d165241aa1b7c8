// A door server's connection relayed for the caller: the caller's keys to
// it, its output to the caller (and the node's watchers) as a door's, the
// caller's window told as the protocol tells it (clamped as for any door).
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "board/doors/door_server.h"
#include "board/doors/run_door.h"
#include "board/link/telnet_codec.h"

namespace kelmo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr size_t kMostTowardServer = 4096;
// rlogin: the server's urgent byte that asks for the window (RFC 1282).
constexpr unsigned char kWindowRequest = 0x80;

class SocketWake : public WakeSources {
public:
    explicit SocketWake(const Fd &socket) : socket_(socket) {}
    size_t wake_fds(int *fds, size_t room) const override
    {
        if (room == 0 || !socket_) return 0;
        fds[0] = socket_.get();
        return 1;
    }
    void woken(const int *, size_t) override {}

private:
    const Fd &socket_;
};

// What each protocol does to the bytes either way.
class Protocol {
public:
    explicit Protocol(const ServerRun &run)
        : rlogin_(run.server->protocol == DoorServer::Protocol::rlogin), telnet_(TelnetCodec::Mode::client)
    {
        telnet_.set_terminal_type(run.terminal_type);
    }

    std::string opening(const ServerRun &run) const { return rlogin_ ? run.hello : ""; }

    // The caller's keys as the server takes them.
    std::string keys(std::string_view keys) const
    {
        if (rlogin_) return std::string(keys);
        std::string out;
        for (char c : keys) out += c == '\r' ? std::string("\r\0", 2) : std::string(1, c);
        return TelnetCodec::encode(out);
    }

    // The server's bytes: the caller's part, and what to answer goes to reply.
    std::string from_server(std::string_view bytes, std::string &reply)
    {
        if (rlogin_) {
            if (!acked_ && !bytes.empty() && bytes.front() == '\0') bytes.remove_prefix(1);
            acked_ = acked_ || !bytes.empty();
            return std::string(bytes);
        }
        TelnetInput in;
        telnet_.push(bytes, in);
        reply += in.reply;
        return in.data;
    }

    // The bytes that tell the server the window now, if it wants them.
    std::string window(std::pair<uint16_t, uint16_t> size, bool asked)
    {
        if (!rlogin_) return telnet_.set_window(size.first, size.second);
        if (!asked && (!window_asked_ || size == told_)) return "";
        window_asked_ = true;
        told_ = size;
        const uint16_t v[] = {size.second, size.first, 0, 0};
        std::string out = "\xff\xff" "ss";
        for (uint16_t n : v) out += {static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
        return out;
    }

    bool rlogin() const { return rlogin_; }

private:
    bool rlogin_;
    bool acked_ = false;
    bool window_asked_ = false;
    std::pair<uint16_t, uint16_t> told_{0, 0};
    TelnetCodec telnet_;
};

class ServerRelay {
public:
    ServerRelay(DoorSession &session, Fd &socket, const ServerRun &run)
        : session_(session), socket_(socket), run_(run), protocol_(run) {}

    ServerEnding run()
    {
        SocketWake wake(socket_);
        WakeSourcesGuard guard(session_, wake);
        toward_ = protocol_.opening(run_);
        for (;;) {
            const auto now = Clock::now();
            if (run_.deadline && now >= *run_.deadline) return ServerEnding::door_time;
            microseconds wait = std::chrono::seconds(1);
            if (run_.deadline) wait = std::min(wait, std::chrono::ceil<microseconds>(*run_.deadline - now));
            if (!guard.on() || !toward_.empty()) wait = std::min(wait, microseconds(20'000));
            std::string keys;
            const bool alive = session_.door_wait(keys, toward_.size() < kMostTowardServer, wait);
            toward_ += protocol_.keys(keys);
            follow_window(urgent());
            if (!flush()) return ServerEnding::server_closed;
            if (!pass_output()) return closed_ ? ServerEnding::server_closed : ServerEnding::caller_gone;
            if (!alive) return ServerEnding::caller_gone;
        }
    }

private:
    // Has the session's waits end on the socket too while the relay runs.
    class WakeSourcesGuard {
    public:
        WakeSourcesGuard(DoorSession &session, WakeSources &wake) : session_(session), on_(session.door_wake(&wake)) {}
        ~WakeSourcesGuard() { session_.door_wake(nullptr); }
        bool on() const { return on_; }

    private:
        DoorSession &session_;
        bool on_;
    };

    // Whether an rlogin server asked for the window since.
    bool urgent()
    {
        if (!protocol_.rlogin()) return false;
        unsigned char byte = 0;
        bool asked = false;
        while (::recv(socket_.get(), &byte, 1, MSG_OOB | MSG_DONTWAIT) == 1) asked = asked || (byte & kWindowRequest);
        return asked;
    }

    void follow_window(bool asked)
    {
        const CallerTerminal *t = run_.terminal;
        std::pair<uint16_t, uint16_t> size{80, 25};
        if (t != nullptr && t->window) {
            const auto told = door_window(t->window()).size;
            if (told.first != 0 && told.second != 0) size = told;
        }
        toward_ += protocol_.window(size, asked);
    }

    // Writes what waits for the server; false once it is gone.
    bool flush()
    {
        while (!toward_.empty()) {
            const ssize_t n = ::send(socket_.get(), toward_.data(), toward_.size(), MSG_NOSIGNAL);
            if (n > 0) {
                toward_.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            closed_ = !(n < 0 && errno == EAGAIN);
            return !closed_;
        }
        return true;
    }

    // What the server sent since, to the caller in one send; false once
    // the server or the caller is gone.
    bool pass_output()
    {
        std::string out, reply;
        char buffer[16384];
        while (out.size() < 65536) {
            const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                out += protocol_.from_server(std::string_view(buffer, static_cast<size_t>(n)), reply);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            closed_ = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        toward_ += reply;
        if (!out.empty()) session_.door_wrote(out);
        const bool sent = out.empty() ||
                          session_.door_send(run_.charset == Charset::utf8 ? decode_.push(out) : out);
        if (!sent) return false;
        return !closed_;
    }

    DoorSession &session_;
    Fd &socket_;
    const ServerRun &run_;
    Protocol protocol_;
    Utf8ToCp437 decode_;
    std::string toward_;
    bool closed_ = false;
};

}  // namespace

ServerEnding relay_door_server(DoorSession &session, Fd &socket, const ServerRun &run)
{
    return ServerRelay(session, socket, run).run();
}

}  // namespace kelmo
