// A node serving an arrival by its caller kind: a caller a front vouches for
// is taken as that caller, with no second log-on.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "board/connections/caller_kinds.h"
#include "board/fd.h"
#include "board/logon/users_file.h"
#include "tests/support/process.h"

namespace kelmo {
namespace {

// What one served arrival leaves behind, gathered once serve_caller has returned.
struct Served {
    // Stays -1 unless serve_caller returns. Callers turned away are expected to give 0 as well.
    int status = -1;
    std::string sent;  // what the caller was sent
    std::string log;
};

// Serves a caller of kind with info.name set on a socket, the probe module
// as the session; the caller types "q", which ends it.
Served serve_vouched(const std::string &kind, const std::string &name, bool users_file)
{
    test::TempDir dir;
    RunConfig config;
    config.session = SessionConfig{dir.path() + "/", dir.path(), KELMO_TEST_MODULE_DIR, "Guest", 0};
    config.modules = {"PROBE"};
    config.log_file = dir.file("activity.log");
    config.run_dir = dir.file("run");
    // config.logon is set only here, so rows without a users file run with its default and the
    // front's name is taken as it comes.
    if (users_file) {
        EXPECT_TRUE(UsersFile(dir.file("users.ini")).add("Ann Smith", 6, "correct horse", false));
        config.logon = LogonConfig{dir.file("users.ini")};
    }
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The node's end goes to the board and the caller's end stays with the test; each Fd owns its
    // descriptor.
    Fd node(pair[0]), caller(pair[1]);
    // Written before the serving starts: the socket holds the byte, so the session finds its "q"
    // waiting and nobody has to type while it runs.
    EXPECT_EQ(write(caller.get(), "q", 1), 1);
    Arrival arrival;
    // Only the number is handed over. node remains the owner and closes it below, after the thread
    // has been joined.
    arrival.fd = node.get();
    arrival.info.kind = kind;
    // A socket pair has no network address, so one is given here; it shows up again in the log
    // line of a caller turned away.
    arrival.info.peer = "127.0.0.1:4000";
    arrival.info.name = name;
    Served out;
    // A set told: no wait for a telnet client's terminal type.
    std::thread serving([&] { out.status = serve_caller(config, arrival, "cp437"); });
    // The thread writes out.status without a lock, so nothing may read it before this join.
    serving.join();
    // The loop below runs until end of file, which comes only when the node's end is closed.
    // Without this the last read would wait for ever.
    node.reset();
    char buffer[4096];
    for (ssize_t n; (n = read(caller.get(), buffer, sizeof buffer)) > 0;)
        out.sent.append(buffer, static_cast<size_t>(n));
    out.log = dir.read("activity.log");
    return out;
}

TEST(VouchedCaller, IsServedWithoutALogOnOrTurnedAwayWithAReason)
{
    struct Case {
        const char *what;
        std::string name;
        bool users_file;
        std::string logged;  // a log line's end
        bool served;
    };
    const Case cases[] = {
        {"in the users file, as it spells them", "ann SMITH", true,
         "\"Ann Smith\": session started", true},
        {"no users file: the front's name", "Bob Jones", false, "\"Bob Jones\": session started",
         true},
        {"not in the users file", "Nobody", true,
         "caller \"Nobody\" from 127.0.0.1:4000 turned away: not in the users file", false},
        {"a name the rule refuses", "Ann\x1b[2J", false, "turned away:", false},
    };
    for (const Case &c : cases) {
        // Both kinds must give the same result, since it is the name set on the arrival that
        // decides.
        for (const char *kind : {"web", "telnet"}) {
            const Served s = serve_vouched(kind, c.name, c.users_file);
            const std::string what = std::string(c.what) + " (" + kind + ")";
            EXPECT_EQ(s.status, 0) << what;
            EXPECT_NE(s.log.find(c.logged), std::string::npos) << what << "\n" << s.log;
            // Neither a served caller nor a refused one may see the log-on's prompt.
            EXPECT_EQ(s.sent.find("Name:"), std::string::npos) << what;
            // Checked in both directions: a row turned away must have its reason in the log and
            // also no session started.
            EXPECT_EQ(s.log.find("session started") != std::string::npos, c.served) << what;
        }
    }
}

TEST(CallerKinds, TheKindsTheBoardNamesHaveRowsAndAnUnknownOneIsRefused)
{
    for (const char *name : {"local", "telnet", "door", "web"}) {
        const CallerKind *kind = find_caller_kind(name);
        // An ASSERT, because the next line dereferences kind.
        ASSERT_NE(kind, nullptr) << name;
        EXPECT_EQ(kind->name, name);
    }
    EXPECT_EQ(find_caller_kind("nonesuch"), nullptr);
    Arrival arrival;
    arrival.info.kind = "nonesuch";
    // An unknown kind is an exception and not a status. The arrival has no descriptor of its own
    // here, so the refusal cannot depend on a caller being there.
    EXPECT_THROW(serve_caller(RunConfig{}, arrival, "auto"), std::invalid_argument);
}

// What a listener listens on names its run directory and heads its nodes
// in --who; whether its callers are --user's decides whether it needs one.
TEST(CallerKinds, AListenerIsNamedByItsAddressesAndItsCallersAreUsersUnlessNamedOnArrival)
{
    struct Case {
        Mode mode;
        std::vector<std::string> listen;
        std::string web, ssh;
        std::vector<std::string> rlogin;
        std::string users;
        // Telnet addresses come first, then web, ssh and rlogin, each with its own prefix and
        // joined by ", ". Modes other than listener give an empty text.
        std::string listening;
        // True while some caller may arrive without a name. A listener with rlogin alone gives
        // false, adding ssh makes it true again, and a users file makes it false for telnet too.
        bool as_user;
    };
    const Case cases[] = {
        {Mode::listener, {"127.0.0.1:0"}, "", "", {}, "", "telnet 127.0.0.1:0", true},
        {Mode::listener, {"0.0.0.0:23", "[::]:2323"}, "", "", {}, "", "telnet 0.0.0.0:23, telnet [::]:2323", true},
        {Mode::listener, {"[::]:23"}, "0.0.0.0:80", "[::]:22", {"10.0.0.1:513", "10.0.0.2:513"}, "",
         "telnet [::]:23, web 0.0.0.0:80, ssh [::]:22, rlogin 10.0.0.1:513, rlogin 10.0.0.2:513", true},
        {Mode::listener, {}, "127.0.0.1:8080", "", {}, "", "web 127.0.0.1:8080", true},
        {Mode::listener, {}, "", "127.0.0.1:2222", {}, "", "ssh 127.0.0.1:2222", true},
        {Mode::listener, {}, "", "", {"127.0.0.1:513"}, "", "rlogin 127.0.0.1:513", false},
        {Mode::listener, {}, "", "[::1]:22", {"127.0.0.1:513"}, "", "ssh [::1]:22, rlogin 127.0.0.1:513", true},
        {Mode::listener, {"127.0.0.1:23"}, "", "", {}, "users.ini", "telnet 127.0.0.1:23", false},
        {Mode::telnet, {}, "", "", {}, "", "", true},
        {Mode::local, {}, "", "", {}, "users.ini", "", false},
    };
    for (const Case &c : cases) {
        Options o;
        o.mode = c.mode;
        o.listen = c.listen;
        o.web = c.web;
        o.ssh = c.ssh;
        o.rlogin = c.rlogin;
        o.users_file = c.users;
        EXPECT_EQ(listening_text(o), c.listening);
        EXPECT_EQ(callers_are_user(o), c.as_user) << c.listening << " users " << c.users;
    }
}

}  // namespace
}  // namespace kelmo
