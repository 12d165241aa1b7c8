#include "board/ssh/front_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "board/net/caller_handoff.h"
#include "board/ssh/ssh_caller.h"

namespace kelmo {
namespace {

// The key exchange, the log-on and opening the shell, all within this
// (and the back-off's waits).
constexpr unsigned kLogonSeconds = 60;
constexpr uint16_t kNoTry = 0xFFFF;
// The front answers at once; the listener behind it too.
constexpr int kAnswerWaitMs = 10'000;

struct SessionFree {
    void operator()(ssh_session session) const { ssh_free(session); }
};

// Asks the front how long to wait before the next try.
std::optional<std::chrono::seconds> ask_front(int control)
{
    if (send(control, &kAskWait, 1, MSG_NOSIGNAL) != 1) return std::nullopt;
    pollfd answer{control, POLLIN, 0};
    unsigned char bytes[2];
    if (poll(&answer, 1, kAnswerWaitMs) != 1 || recv(control, bytes, sizeof bytes, 0) != 2) return std::nullopt;
    const uint16_t seconds = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    if (seconds == kNoTry) return std::nullopt;
    return std::chrono::seconds(seconds);
}

}  // namespace

void answer_child(int control, std::optional<std::chrono::seconds> wait)
{
    const long long seconds = wait ? std::min<long long>(wait->count(), kNoTry - 1) : kNoTry;
    const unsigned char bytes[2] = {static_cast<unsigned char>(seconds >> 8), static_cast<unsigned char>(seconds)};
    ssize_t ignored = send(control, bytes, sizeof bytes, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)ignored;
}

void serve_front_child(ssh_bind bind, int fd, const FrontChild &child)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A caller who does not get as far as a shell is let go.
    alarm(kLogonSeconds);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<std::remove_pointer_t<ssh_session>, SessionFree> session(ssh_new());
    long timeout = kLogonSeconds;
    if (session) ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout);
    if (session && ssh_bind_accept_fd(bind, session.get(), fd) == SSH_OK) {
        const int methods = SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE;
        ssh_set_auth_methods(session.get(), child.users ? methods : SSH_AUTH_METHOD_NONE);
        SshCallerSetup setup;
        setup.users = child.users;
        setup.keys = child.keys;
        setup.log = child.log;
        setup.channel = child.channel;
        setup.peer = child.peer;
        const int control = child.control;
        setup.handed_over = [control] {
            alarm(0);
            close(control);  // the front counts the caller as logged on
            // From now on the board's stopping ends the caller through the node.
            signal(SIGTERM, SIG_IGN);
        };
        // The listener counts the failures with every other kind's.
        if (child.users && !child.address.empty()) {
            setup.before_try = [control] { return ask_front(control); };
            setup.failed = [to = child.channel, address = child.address] { report_logon_failure(to, address); };
        }
        serve_ssh_caller(session.get(), setup);
    }
    _exit(0);
}

}  // namespace kelmo
