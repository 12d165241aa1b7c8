#include "board/sysop/user_admin.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <ostream>
#include <string_view>

#include "board/fd.h"
#include "board/ini_store.h"
#include "board/logon/users_file.h"
#include "board/quoted.h"

namespace kelmo {
namespace {

// A typed password; wiped when it goes.  A longer line keeps only one byte
// past the longest password, enough to be refused.
class Secret {
public:
    Secret() = default;
    ~Secret() { explicit_bzero(bytes_.data(), bytes_.size()); }
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;

    void push(char c)
    {
        if (size_ < bytes_.size()) bytes_[size_++] = c;
    }
    std::string_view view() const { return {bytes_.data(), size_}; }

private:
    std::array<char, kMaxPassword + 1> bytes_{};
    size_t size_ = 0;
};

enum class Read { line, nothing, failed };

// One line without its LF or CR LF, read a byte at a time so nothing after
// it is taken.
Read read_line(int fd, Secret &line)
{
    bool any = false;
    bool held_cr = false;
    for (;;) {
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Read::failed;
        if (n == 0 || c == '\n') return any || n > 0 ? Read::line : Read::nothing;
        any = true;
        if (held_cr) line.push('\r');
        held_cr = c == '\r';
        if (!held_cr) line.push(c);
        explicit_bzero(&c, 1);
    }
}

// To the terminal being read, or the controlling one when that is read-only.
void tell_terminal(int fd, std::string_view text)
{
    if (write_all(fd, text)) return;
    const Fd tty(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (tty) static_cast<void>(write_all(tty.get(), text));
}

// Only one terminal is quiet at a time; the signal handler needs these
// outside any object.
volatile sig_atomic_t quiet_fd = -1;
termios quiet_saved;
constexpr std::array kRestoringSignals = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

void restore_and_reraise(int signal_number)
{
    if (quiet_fd >= 0) tcsetattr(quiet_fd, TCSANOW, &quiet_saved);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Echo off on a terminal for as long as this lives.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd)
    {
        termios mode;
        if (tcgetattr(fd, &mode) != 0) return;
        quiet_saved = mode;
        quiet_fd = fd;
        struct sigaction action {};
        action.sa_handler = restore_and_reraise;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kRestoringSignals.size(); ++i)
            sigaction(kRestoringSignals[i], &action, &old_actions_[i]);
        mode.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK);
        // Typed ahead while echo was on, so already shown: not a secret.
        active_ = tcsetattr(fd, TCSAFLUSH, &mode) == 0;
    }
    ~EchoOff()
    {
        if (quiet_fd != fd_) return;
        tcsetattr(fd_, TCSANOW, &quiet_saved);
        for (size_t i = 0; i < kRestoringSignals.size(); ++i)
            sigaction(kRestoringSignals[i], &old_actions_[i], nullptr);
        quiet_fd = -1;
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    bool active() const { return active_; }

private:
    int fd_;
    bool active_ = false;
    std::array<struct sigaction, kRestoringSignals.size()> old_actions_{};
};

// The typed line ends with an unechoed LF, so the terminal gets one.
Read ask(int fd, std::string_view prompt, Secret &answer)
{
    tell_terminal(fd, prompt);
    const Read read = read_line(fd, answer);
    tell_terminal(fd, "\n");
    return read;
}

int fail(std::ostream &err, int status, std::string_view message)
{
    err << "bbs-host: " << message << "\n";
    return status;
}

int ask_twice(int fd, Secret &password, std::ostream &err)
{
    EchoOff quiet(fd);
    if (!quiet.active()) return fail(err, 1, "cannot turn echo off on the terminal");
    if (ask(fd, "Password: ", password) != Read::line) return fail(err, 2, "no password given");
    if (auto why = bad_password(password.view())) return fail(err, 2, *why);
    Secret again;
    if (ask(fd, "Again: ", again) != Read::line) return fail(err, 2, "no password given");
    if (again.view() != password.view()) return fail(err, 2, "the passwords differ");
    return 0;
}

int read_password(int fd, Secret &password, std::ostream &err)
{
    if (isatty(fd)) return ask_twice(fd, password, err);
    const Read read = read_line(fd, password);
    if (read == Read::failed) return fail(err, 1, "cannot read the password");
    if (read == Read::nothing) return fail(err, 2, "no password given");
    return 0;
}

}  // namespace

int add_user(const AddUserRequest &request, int input_fd, std::ostream &out, std::ostream &err)
{
    if (auto why = check_caller_name(request.name, "the user name")) return fail(err, 2, *why);
    if (strcasecmp(request.name.c_str(), "NEW") == 0)
        return fail(err, 2, in_quotes(request.name) + " cannot be a caller's name: at the name prompt it starts sign-up");
    Secret password;
    if (const int status = read_password(input_fd, password, err); status != 0) return status;
    if (auto why = bad_password(password.view())) return fail(err, 2, *why);
    AddResult result;
    try {
        UsersFile users(request.users_file);
        const auto added = users.add(request.name, request.flags, password.view(), true);
        if (!added) return fail(err, 1, added.problem());
        result = *added;
    } catch (const std::exception &e) {
        return fail(err, 1, e.what());
    }
    out << (result == AddResult::added ? "added user " : "replaced user ") << request.name << "\n";
    return 0;
}

int remove_user(const std::string &users_file, const std::string &name, std::ostream &out,
                std::ostream &err)
{
    if (auto why = check_caller_name(name, "the user name")) return fail(err, 2, *why);
    try {
        UsersFile users(users_file);
        if (!users.remove(name)) return fail(err, 1, "no user " + in_quotes(name) + " in " + users_file);
        out << "removed user " << name << "\n";
        // A caller given the name later must not inherit these.
        if (ini_remove(keys_file_of(users_file), name)) out << "removed the SSH keys of " << name << "\n";
    } catch (const std::exception &e) {
        return fail(err, 1, e.what());
    }
    return 0;
}

}  // namespace kelmo
