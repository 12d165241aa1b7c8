#include "board/ssh/ssh_caller.h"

#include <libssh/callbacks.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <unistd.h>

#include "board/fd.h"
#include "board/ini_store.h"
#include "board/net/caller_handoff.h"
#include "board/net/relay_frames.h"
#include "board/quoted.h"

namespace kelmo {
namespace {

// The message calls are marked deprecated in favour of callbacks, but the
// library has no callback for keyboard-interactive log-on, so one way
// serves all of them here.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

constexpr int kTries = 3;
constexpr int kHandled = 0;  // a message callback's answers
constexpr int kRefused = 1;  // libssh sends its default refusal
// Refused requests logged per connection; one that sends thousands fills
// no log.
constexpr int kLoggedRefusals = 8;

class SshCaller {
public:
    SshCaller(ssh_session session, const SshCallerSetup &setup) : session_(session), setup_(setup) {}
    void serve();

private:
    static int on_message(ssh_session, ssh_message message, void *self)
    {
        return static_cast<SshCaller *>(self)->handle(message);
    }
    int handle(ssh_message message);
    int authenticate(ssh_message message);
    // A users file that cannot be read: said, logged, and the call ended.
    int names_unchecked(const std::string &why);
    // Waits as the address's back-off says before a try; false when the
    // caller may not try now and is let go.
    bool may_try();
    void tell(const char *text);
    int verdict(ssh_message message, const char *password);
    int key_verdict(ssh_message message);
    int let_in(ssh_message message, const std::string &how);
    int failed();
    int channel_request(ssh_message message);
    // A request the board does not serve, logged (a few per connection).
    int refuse(const std::string &what);
    void relay(int node);
    void end_channel();

    ssh_session session_;
    const SshCallerSetup &setup_;
    std::string user_;  // the name a keyboard-interactive answer is for
    std::optional<UserEntry> caller_;
    bool let_in_ = false;
    int failures_ = 0;
    bool told_to_wait_ = false;
    std::string offered_;  // the fingerprint of the key the client was told would do
    bool key_refused_ = false;
    ssh_channel channel_ = nullptr;
    ssh_channel_callbacks_struct channel_callbacks_{};
    bool shell_ = false;
    std::string terminal_;
    int columns_ = 0, rows_ = 0;
    // Once relaying, what goes to the node next: the caller's bytes framed,
    // window changes among them (board/net/relay_frames.h).
    bool relaying_ = false;
    std::string to_node_;
    int refusals_ = 0;
};

// Waits up to a second for the client to answer the channel's close and
// hang up itself: it then says the connection closed rather than was cut
// off, and no answer is left unread to reset the connection under it.
void let_client_close(int fd)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char sink[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd client{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&client, 1, static_cast<int>(left.count())) <= 0) return;
        ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
}

uint16_t clamp_cells(int n) { return static_cast<uint16_t>(std::clamp(n, 0, 0xFFFF)); }

// What a channel other than the session is for, as the log says it.
const char *channel_purpose(int subtype)
{
    switch (subtype) {
    case SSH_CHANNEL_DIRECT_TCPIP: return "port forwarding (-L, -W)";
    case SSH_CHANNEL_FORWARDED_TCPIP: return "port forwarding (-R)";
    case SSH_CHANNEL_X11: return "X11 forwarding";
    case SSH_CHANNEL_AUTH_AGENT: return "agent forwarding";
    default: return "a channel of unknown kind";
    }
}

int SshCaller::handle(ssh_message message)
{
    const int type = ssh_message_type(message);
    const int subtype = ssh_message_subtype(message);
    if (type == SSH_REQUEST_AUTH) {
        try {
            return authenticate(message);
        } catch (const IniError &e) {
            return names_unchecked(e.what());
        }
    }
    if (type == SSH_REQUEST_CHANNEL_OPEN) {
        if (subtype != SSH_CHANNEL_SESSION) return refuse(channel_purpose(subtype));
        if (!let_in_ || channel_ != nullptr) return kRefused;
        channel_ = ssh_message_channel_request_open_reply_accept(message);
        if (channel_ == nullptr) return kRefused;
        // The library answers agent forwarding itself, telling only this.
        ssh_callbacks_init(&channel_callbacks_);
        channel_callbacks_.userdata = this;
        channel_callbacks_.channel_auth_agent_req_function = [](ssh_session, ssh_channel, void *self) {
            static_cast<SshCaller *>(self)->refuse("agent forwarding");
        };
        ssh_set_channel_callbacks(channel_, &channel_callbacks_);
        return kHandled;
    }
    if (type == SSH_REQUEST_GLOBAL && subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD)
        return refuse("port forwarding (-R)");
    if (type == SSH_REQUEST_CHANNEL && channel_ != nullptr &&
        ssh_message_channel_request_channel(message) == channel_)
        return channel_request(message);
    return kRefused;
}

int SshCaller::refuse(const std::string &what)
{
    if (++refusals_ <= kLoggedRefusals)
        setup_.log->write("SSH request from " + setup_.peer + " refused: " + what);
    else if (refusals_ == kLoggedRefusals + 1)
        setup_.log->write("SSH requests from " + setup_.peer + " refused: more than " +
                          std::to_string(kLoggedRefusals) + ", the rest not logged");
    return kRefused;
}

int SshCaller::authenticate(ssh_message message)
{
    const int method = ssh_message_subtype(message);
    if (!setup_.users) {
        let_in_ = true;
        ssh_message_auth_reply_success(message, 0);
        return kHandled;
    }
    const char *user = ssh_message_auth_user(message);
    if (method == SSH_AUTH_METHOD_PASSWORD)
        return may_try() ? verdict(message, ssh_message_auth_password(message)) : kRefused;
    if (method == SSH_AUTH_METHOD_PUBLICKEY) return key_verdict(message);
    if (method != SSH_AUTH_METHOD_INTERACTIVE) return kRefused;
    if (ssh_message_auth_kbdint_is_response(message)) {
        if (!may_try()) return kRefused;
        const bool one = ssh_userauth_kbdint_getnanswers(session_) == 1;
        return verdict(message, one ? ssh_userauth_kbdint_getanswer(session_, 0) : nullptr);
    }
    // The same prompt for every name, known or not.
    user_ = user ? user : "";
    const char *prompts[] = {"Password: "};
    char echo[] = {0};
    ssh_message_auth_interactive_request(message, "", "", 1, prompts, echo);
    return kHandled;
}

int SshCaller::names_unchecked(const std::string &why)
{
    setup_.log->write("cannot check the name of the caller from " + setup_.peer + " (SSH): " + why);
    tell("The board cannot check names just now.\r\n");
    failures_ = kTries;  // the call ends here, no try counted
    return kRefused;
}

void SshCaller::tell(const char *text)
{
    ssh_string banner = ssh_string_from_char(text);
    if (banner) ssh_send_issue_banner(session_, banner);
    ssh_string_free(banner);
    ssh_blocking_flush(session_, 1000);
}

bool SshCaller::may_try()
{
    if (!setup_.before_try) return true;
    const auto wait = setup_.before_try();
    if (!wait) {
        tell("Too many failed log-ons; please call again later.\r\n");
        failures_ = kTries;  // the call ends here
        return false;
    }
    if (wait->count() <= 0) return true;
    if (!told_to_wait_) tell("Too many failed log-ons; please wait.\r\n");
    told_to_wait_ = true;
    // The time to log on runs on after the wait.
    alarm(alarm(0) + static_cast<unsigned>(wait->count()));
    std::this_thread::sleep_for(*wait);
    return true;
}

int SshCaller::verdict(ssh_message message, const char *password)
{
    if (ssh_message_subtype(message) == SSH_AUTH_METHOD_PASSWORD) {
        const char *user = ssh_message_auth_user(message);
        user_ = user ? user : "";
    }
    caller_ = setup_.users->check(user_, password ? password : "");
    return caller_ ? let_in(message, "") : failed();
}

int SshCaller::key_verdict(ssh_message message)
{
    const char *user = ssh_message_auth_user(message);
    user_ = user ? user : "";
    ssh_key key = ssh_message_auth_pubkey(message);
    const auto state = ssh_message_auth_publickey_state(message);
    const std::string fingerprint = key ? key_fingerprint(key) : "";
    // A caller locked out ('!' before the hash) is let in by no key either.
    auto entry = setup_.users->find(user_);
    const bool theirs = key != nullptr && setup_.keys != nullptr && entry && !entry->hash.starts_with("!") &&
                        setup_.keys->holds(entry->name, key);
    if (!theirs || state == SSH_PUBLICKEY_STATE_WRONG || state == SSH_PUBLICKEY_STATE_ERROR) {
        // A client offers the keys it holds one after another: the first
        // refused is a try like a wrong password, the others go with it, so
        // a caller with several keys still gets to the password prompt.
        if (std::exchange(key_refused_, true)) return kRefused;
        return may_try() ? failed() : kRefused;
    }
    // Signing with the key just accepted goes on with that try.
    const bool accepted = state == SSH_PUBLICKEY_STATE_VALID && !offered_.empty() && fingerprint == offered_;
    if (!accepted && !may_try()) return kRefused;
    // Asked whether the key would do: the client signs with it next.
    if (state == SSH_PUBLICKEY_STATE_NONE) {
        offered_ = fingerprint;
        ssh_message_auth_reply_pk_ok_simple(message);
        return kHandled;
    }
    caller_ = std::move(entry);
    return let_in(message, ", key " + fingerprint);
}

int SshCaller::let_in(ssh_message message, const std::string &how)
{
    let_in_ = true;
    setup_.log->write("caller " + in_quotes(caller_->name) + " logged on from " + setup_.peer + " (SSH" + how + ")");
    ssh_message_auth_reply_success(message, 0);
    return kHandled;
}

int SshCaller::failed()
{
    ++failures_;
    if (setup_.failed) setup_.failed();
    setup_.log->write("log-on failed for " + in_quotes(user_) + " from " + setup_.peer + " (SSH)");
    return kRefused;
}

int SshCaller::channel_request(ssh_message message)
{
    switch (ssh_message_subtype(message)) {
    case SSH_CHANNEL_REQUEST_PTY:
        terminal_ = ssh_message_channel_request_pty_term(message);
        [[fallthrough]];
    case SSH_CHANNEL_REQUEST_WINDOW_CHANGE:
        columns_ = ssh_message_channel_request_pty_width(message);
        rows_ = ssh_message_channel_request_pty_height(message);
        if (relaying_) to_node_ += relay_frame_window(clamp_cells(columns_), clamp_cells(rows_));
        break;
    case SSH_CHANNEL_REQUEST_SHELL:
        if (shell_) return kRefused;
        shell_ = true;
        break;
    case SSH_CHANNEL_REQUEST_EXEC: {
        const char *command = ssh_message_channel_request_command(message);
        return refuse("a command, " + in_quotes(command ? command : ""));
    }
    case SSH_CHANNEL_REQUEST_SUBSYSTEM: {
        const char *name = ssh_message_channel_request_subsystem(message);
        return refuse("the subsystem " + in_quotes(name ? name : ""));
    }
    case SSH_CHANNEL_REQUEST_X11: return refuse("X11 forwarding");
    case SSH_CHANNEL_REQUEST_UNKNOWN: return refuse("a request of unknown kind");
    default:
        return kRefused;  // environment variables, which clients send unasked
    }
    ssh_message_channel_request_reply_success(message);
    return kHandled;
}

void SshCaller::serve()
{
    if (ssh_handle_key_exchange(session_) != SSH_OK) return;
    while (!shell_ && failures_ < kTries) {
        ssh_message message = ssh_message_get(session_);
        if (message == nullptr) return;  // gone, or the time is up
        if (handle(message) == kRefused) ssh_message_reply_default(message);
        ssh_message_free(message);
    }
    if (!shell_) {
        ssh_disconnect(session_);
        return;
    }
    // Whatever comes later (window changes, more channels) is answered
    // while relaying.
    ssh_set_message_callback(session_, on_message, this);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    Fd mine(pair[0]), theirs(pair[1]);
    CallerInfo info{"ssh", setup_.peer, terminal_, caller_ ? caller_->name : "",
                    clamp_cells(columns_), clamp_cells(rows_)};
    if (!hand_over_caller(setup_.channel, theirs.get(), info)) return;
    theirs.reset();
    if (setup_.handed_over) setup_.handed_over();
    relaying_ = true;
    relay(mine.get());
    end_channel();
}

void SshCaller::relay(int node)
{
    std::string &to_node = to_node_;
    char buffer[16384];
    for (;;) {
        bool moved = false;
        if (to_node.empty()) {
            // Window changes are answered in here, and queued in to_node.
            int n = ssh_channel_read_nonblocking(channel_, buffer, sizeof buffer, 0);
            if (n == SSH_ERROR) return;
            if (n > 0) to_node += relay_frame_data(std::string_view(buffer, static_cast<size_t>(n)));
            if (!to_node.empty()) moved = true;
            else if (ssh_channel_is_eof(channel_) || !ssh_channel_is_open(channel_)) return;
        }
        if (!to_node.empty()) {
            ssize_t sent = send(node, to_node.data(), to_node.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && errno != EAGAIN && errno != EINTR) return;
            if (sent > 0) to_node.erase(0, static_cast<size_t>(sent)), moved = true;
        }
        ssize_t got = recv(node, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
        if (got > 0) {
            if (ssh_channel_write(channel_, buffer, static_cast<uint32_t>(got)) != got) return;
            moved = true;
        }
        if (moved) continue;
        // Neither side is read faster than the other takes it.
        pollfd fds[2] = {{ssh_get_fd(session_), short(to_node.empty() ? POLLIN : 0), 0},
                         {node, short(POLLIN | (to_node.empty() ? 0 : POLLOUT)), 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    }
}

void SshCaller::end_channel()
{
    if (ssh_channel_is_open(channel_)) {
        ssh_channel_request_send_exit_status(channel_, 0);
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
    }
    ssh_blocking_flush(session_, 2000);
    let_client_close(ssh_get_fd(session_));
    ssh_disconnect(session_);
}

}  // namespace

void serve_ssh_caller(ssh_session session, const SshCallerSetup &setup)
{
    SshCaller(session, setup).serve();
}

}  // namespace kelmo
