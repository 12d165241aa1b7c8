// The settings store against what goes wrong around it: a lock another
// node keeps, things that are not regular files, a strict umask, links,
// hand edits, writers killed part way, many writers at once, a read-only
// directory and a full disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "board/ini_store.h"
#include "tests/ini/ini_test_support.h"

namespace kelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::in_child;
using test::slurp;
using test::spit;

using IniFaults = test::ScratchDir;

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// What an IniError from a store must say, or "" when it says it.
std::string says(const IniError &e, const std::vector<std::string> &parts)
{
    for (const std::string &part : parts)
        if (!contains(e.what(), part)) return std::string("the error \"") + e.what() + "\" lacks \"" + part + "\"";
    return "";
}

using Store = std::function<void(const std::string &path)>;

const std::vector<std::pair<std::string, Store>> kStores = {
    {"write", [](const std::string &p) { ini_write(p, "a", "2"); }},
    {"update", [](const std::string &p) {
         ini_update(p, "a", [](const auto &) { return std::optional<std::string>("2"); });
     }},
    {"remove", [](const std::string &p) { ini_remove(p, "a"); }},
};

TEST_F(IniFaults, LockKeptElsewhereFailsInTimeLeavingTheFile)
{
    const std::string path = file("KELMO!.INI");
    spit(path, "a=1\n");
    const int holder = ::open((path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    struct Case { std::string store; std::chrono::milliseconds wait; std::string text; };
    const std::vector<Case> cases = {
        {"write", 300ms, "0.3 s"}, {"update", 300ms, "0.3 s"}, {"remove", 300ms, "0.3 s"},
        {"write", 1000ms, "1 s"},
    };
    for (const Case &c : cases) {
        const Store store = std::find_if(kStores.begin(), kStores.end(),
                                         [&](const auto &s) { return s.first == c.store; })->second;
        const std::string failure = in_child(10s, [&]() -> std::string {
            ini_set_lock_wait(c.wait);
            const auto start = std::chrono::steady_clock::now();
            try {
                store(path);
                return "stored while another held the lock";
            } catch (const IniError &e) {
                const auto took = std::chrono::steady_clock::now() - start;
                if (took < c.wait || took > c.wait + 2s) return "gave up after the wrong time";
                return says(e, {"lock not obtained within " + c.text, path + ".lock"});
            }
        });
        EXPECT_EQ(failure, "") << c.store << " " << c.text;
    }
    EXPECT_EQ(slurp(path), "a=1\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"KELMO!.INI", "KELMO!.INI.lock"}));

    ::close(holder);
    ini_write(path, "a", "2");
    EXPECT_EQ(slurp(path), "a=2\n");
}

void make_fifo(const std::string &path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

void link_to_device(const std::string &path) { fs::create_symlink("/dev/null", path); }

void make_socket(const std::string &path)
{
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ::close(s);
}

// Each is refused in a moment, read or written, and stays as it was.
TEST_F(IniFaults, WhatIsNotARegularFileIsRefusedNotWaitedOn)
{
    struct Case { std::string what; std::function<void(const std::string &)> make; std::string read_says; };
    const std::vector<Case> cases = {
        {"a FIFO", make_fifo, "is not a regular file"},
        {"a link to a device", link_to_device, "is not a regular file"},
        {"a socket", make_socket, "No such device or address"},
    };
    const std::string path = file("odd.ini");
    for (const Case &c : cases) {
        fs::remove(path);
        c.make(path);
        const auto type = fs::symlink_status(path).type();
        const std::string failure = in_child(10s, [&]() -> std::string {
            for (const auto &read : {std::function([&] { ini_read(path, "a"); }),
                                     std::function([&] { ini_find(path, "a"); })}) {
                try {
                    read();
                    return "read as a settings file";
                } catch (const IniError &e) {
                    if (auto wrong = says(e, {path, c.read_says}); !wrong.empty()) return wrong;
                }
            }
            for (const auto &[name, store] : kStores) {
                try {
                    store(path);
                    return name + " went through";
                } catch (const IniError &e) {
                    if (auto wrong = says(e, {path, "is not a regular file"}); !wrong.empty()) return wrong;
                }
            }
            return "";
        });
        EXPECT_EQ(failure, "") << c.what;
        EXPECT_EQ(fs::symlink_status(path).type(), type) << c.what;
        EXPECT_EQ(entries(), std::set<std::string>{"odd.ini"}) << c.what;
    }
    EXPECT_FALSE(fs::exists("/dev/null.lock"));
    EXPECT_FALSE(fs::exists("/dev/null.tmp"));
}

TEST_F(IniFaults, LinkOrFifoInTheLockFilesPlaceIsRefused)
{
    const std::string path = file("KELMO!.INI");
    const std::string lock = path + ".lock";
    spit(file("other"), "");
    struct Case { std::string what; std::function<void()> make; std::string says; };
    const std::vector<Case> cases = {
        {"a dangling link", [&] { fs::create_symlink(file("elsewhere"), lock); }, "symbolic link"},
        {"a link to a file", [&] { fs::create_symlink(file("other"), lock); }, "symbolic link"},
        {"a link to a device", [&] { fs::create_symlink("/dev/null", lock); }, "symbolic link"},
        {"a FIFO", [&] { make_fifo(lock); }, "is not a regular file"},
    };
    for (const Case &c : cases) {
        spit(path, "a=1\n");
        fs::remove(lock);
        c.make();
        const std::string failure = in_child(10s, [&]() -> std::string {
            try {
                ini_write(path, "a", "2");
                return "stored";
            } catch (const IniError &e) {
                return says(e, {lock, c.says});
            }
        });
        EXPECT_EQ(failure, "") << c.what;
        EXPECT_EQ(slurp(path), "a=1\n") << c.what;
        EXPECT_FALSE(fs::exists(file("elsewhere"))) << c.what;
        EXPECT_EQ(slurp(file("other")), "") << c.what;
    }
}

// A group this process may give its files, other than its own where it can.
gid_t other_group()
{
    if (::geteuid() == 0) return 4242;
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (const gid_t g : groups)
        if (g != ::getegid()) return g;
    return ::getegid();
}

class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

TEST_F(IniFaults, LockFileTakesTheDataFilesGroupAndBitsWhateverTheUmask)
{
    const Umask strict(077);
    const gid_t group = other_group();
    const std::string path = file("KELMO!.INI");
    const std::string lock = path + ".lock";
    struct Case { mode_t data; std::optional<mode_t> lock_before; };
    const std::vector<Case> cases = {
        {0664, std::nullopt}, {0660, std::nullopt}, {0644, std::nullopt},
        {0664, 0600}, {0640, 0600}, {0600, 0644},
    };
    for (const Case &c : cases) {
        fs::remove(path);
        fs::remove(lock);
        spit(path, "a=1\n");
        ASSERT_EQ(::chmod(path.c_str(), c.data), 0);
        ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(-1), group), 0);
        if (c.lock_before) {
            spit(lock, "");
            ASSERT_EQ(::chmod(lock.c_str(), *c.lock_before), 0);
        }
        ini_write(path, "a", "2");
        for (const std::string &made : {lock, path}) {
            struct stat st {};
            ASSERT_EQ(::stat(made.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.data) << made << " from " << std::oct << c.data;
            EXPECT_EQ(st.st_gid, group) << made;
        }
    }

    // A file made under this umask is private, and its lock no less so.
    fs::remove(path);
    fs::remove(lock);
    ini_write(path, "a", "1");
    for (const std::string &made : {lock, path}) {
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << made;
    }
}

TEST_F(IniFaults, StoresThroughLinksIntoTheirTarget)
{
    fs::create_directory(dir_ / "shared");
    const std::string target = file("shared/KELMO!.INI");
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it points to
        bool target_there;
    };
    const std::vector<Case> cases = {
        {"a relative link", {{"KELMO!.INI", "shared/KELMO!.INI"}}, true},
        {"an absolute link", {{"KELMO!.INI", target}}, true},
        {"a chain of links", {{"KELMO!.INI", "hop.ini"}, {"hop.ini", "shared/KELMO!.INI"}}, true},
        {"a dangling link", {{"KELMO!.INI", "shared/KELMO!.INI"}}, false},
        {"a link through a linked directory", {{"via", "shared"}, {"KELMO!.INI", "via/KELMO!.INI"}}, true},
    };
    for (const Case &c : cases) {
        for (const auto &entry : fs::directory_iterator(dir_))
            if (entry.path().filename() != "shared") fs::remove(entry.path());
        for (const auto &entry : fs::directory_iterator(dir_ / "shared")) fs::remove(entry.path());
        const std::string before = c.target_there ? "Bob=0,0,0,0,0\n" : "";
        if (c.target_there) spit(target, before);
        std::set<std::string> names = {"shared"};
        for (const auto &[name, to] : c.links) {
            fs::create_symlink(to, dir_ / name);
            names.insert(name);
        }

        ini_write(file("KELMO!.INI"), "Ann", "1,1,1,1,1");
        EXPECT_TRUE(fs::is_symlink(file("KELMO!.INI"))) << c.what;
        EXPECT_EQ(slurp(target), before + "Ann=1,1,1,1,1\n") << c.what;
        EXPECT_EQ(ini_read(file("KELMO!.INI"), "ann"), "1,1,1,1,1") << c.what;
        EXPECT_EQ(entries(), names) << c.what;
        EXPECT_EQ(entries("shared"), (std::set<std::string>{"KELMO!.INI", "KELMO!.INI.lock"})) << c.what;
    }
}

// A sysop's edit that lands while a store copies the file is neither lost
// nor mixed in: the store starts over on the edited file.
TEST_F(IniFaults, HandEditWhileAStoreCopiesIsKept)
{
    const std::string path = file("KELMO!.INI");
    using Edit = std::function<void(const std::string &text)>;
    const Edit in_place = [&](const std::string &text) { spit(path, text); };
    const Edit by_rename = [&](const std::string &text) {
        spit(path + ".new", text);
        fs::rename(path + ".new", path);
    };
    struct Case { std::string what; Edit edit; std::string edited, after; };
    const std::vector<Case> cases = {
        {"in place", in_place, "a=5\nb=2\nSysop=was here\n", "a=5+1\nb=2\nSysop=was here\n"},
        {"in place, shorter", in_place, "a=5\n", "a=5+1\n"},
        {"by a rename", by_rename, "a=5\nb=2\nSysop=was here\n", "a=5+1\nb=2\nSysop=was here\n"},
    };
    for (const Case &c : cases) {
        spit(path, "a=1\nb=2\n");
        std::vector<std::optional<std::string>> seen;
        EXPECT_TRUE(ini_update(path, "a", [&](const std::optional<std::string> &value) {
            seen.push_back(value);
            if (seen.size() == 1) c.edit(c.edited);
            return std::optional<std::string>(value.value_or("") + "+1");
        }));
        EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"1", "5"})) << c.what;
        EXPECT_EQ(slurp(path), c.after) << c.what;

        // One who keeps editing wins: the store gives up, the edits stay.
        spit(path, "a=1\n");
        std::string edited = "a=1\n";
        try {
            ini_update(path, "a", [&](const std::optional<std::string> &) {
                edited += "Sysop" + std::to_string(edited.size()) + "=again\n";
                c.edit(edited);
                return std::optional<std::string>("2");
            });
            ADD_FAILURE() << "stored over a file that kept changing, " << c.what;
        } catch (const IniError &e) {
            EXPECT_TRUE(contains(e.what(), path)) << e.what();
        }
        EXPECT_EQ(slurp(path), edited) << c.what;
        EXPECT_FALSE(fs::exists(path + ".tmp")) << c.what;
    }
}

// KELMO!.INI as a writer leaves it after its first steps: odd steps change
// Target's line, even steps add a caller.
std::string after_steps(const std::string &head, const std::string &tail, int steps)
{
    const int target = steps - (steps % 2 == 0);
    std::string text = head + "Target=v" + std::to_string(std::max(target, 0)) + "\n" + tail;
    for (int s = 2; s <= steps; s += 2) text += "Extra " + std::to_string(s) + "=x\n";
    return text;
}

void store_step(const std::string &path, int step)
{
    if (step % 2 == 1)
        ini_write(path, "Target", "v" + std::to_string(step));
    else
        ini_write(path, "Extra " + std::to_string(step), "x");
}

// Progress bytes that arrived on fd, without waiting.
int arrived(int fd)
{
    int count = 0;
    char bytes[64];
    for (ssize_t n; (n = ::read(fd, bytes, sizeof bytes)) > 0;) count += static_cast<int>(n);
    return count;
}

// Which state after_steps made text, looked for from at_least on; -1 if none.
int steps_in(const std::string &text, const std::string &head, const std::string &tail,
             int at_least, int at_most)
{
    for (int s = at_least; s <= at_most; ++s)
        if (text == after_steps(head, tail, s)) return s;
    return -1;
}

// Each round a writer stores step after step and is killed at a moment
// picked at random: after a random number of its stores was seen, with a
// random number of whole-file reads in between.  The file is always one
// the writer made whole, its last reported store in it; a store by another
// goes through whatever the killed one left behind.
TEST_F(IniFaults, WritersKilledAtRandomLeaveOldOrNewFileAndNothingInTheWay)
{
    const std::string path = file("KELMO!.INI");
    std::string head, tail;
    for (int i = 0; i < 1000; ++i) head += "Caller " + std::to_string(i) + "=1,0,1,0,1\n";
    for (int i = 1000; i < 2000; ++i) tail += "Caller " + std::to_string(i) + "=0,1,0,1,0\n";
    std::mt19937 random(20261222);

    for (int round = 0; round < 200; ++round) {
        spit(path, after_steps(head, tail, 0));
        int progress[2];
        ASSERT_EQ(::pipe2(progress, O_CLOEXEC), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(progress[0]);
            try {
                for (int step = 1;; ++step) {
                    store_step(path, step);
                    if (::write(progress[1], "+", 1) != 1) ::_exit(1);
                }
            } catch (...) {
                ::_exit(2);
            }
        }
        ::close(progress[1]);
        ASSERT_EQ(::fcntl(progress[0], F_SETFL, O_NONBLOCK), 0);

        int seen = 0;
        const int wait_for = static_cast<int>(random() % 4);
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (seen < wait_for && std::chrono::steady_clock::now() < until) {
            pollfd p{progress[0], POLLIN, 0};
            ::poll(&p, 1, 1000);
            seen += arrived(progress[0]);
        }
        for (int reads = static_cast<int>(random() % 30); reads > 0; --reads) {
            const int before = seen += arrived(progress[0]);
            const std::string text = slurp(path);
            seen += arrived(progress[0]);
            ASSERT_NE(steps_in(text, head, tail, before, seen + 1), -1)
                << "a reader saw a torn file in round " << round;
        }
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        seen += arrived(progress[0]);
        ::close(progress[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed in round " << round;

        const int steps = steps_in(slurp(path), head, tail, seen, seen + 1);
        ASSERT_NE(steps, -1) << "torn or stale after the kill in round " << round << ", "
                             << seen << " stores reported";
        store_step(path, steps + 1);
        ASSERT_EQ(slurp(path), after_steps(head, tail, steps + 1)) << "round " << round;
        ASSERT_FALSE(fs::exists(path + ".tmp")) << "round " << round;
    }
}

// 32 nodes store their callers at once, half through a link to the file,
// while a reader reads it whole over and over: every version it sees is
// complete, a caller once in stays in, and no store is lost.
TEST_F(IniFaults, ThirtyTwoWritersAndAReaderLoseNothingAndSeeNoPartialFile)
{
    constexpr int kWriters = 32;
    constexpr int kStoresEach = 5;
    const std::string path = file("KELMO!.INI");
    const std::string link = file("node-link.ini");
    fs::create_symlink("KELMO!.INI", link);
    std::string baseline = "; one line per caller\n";
    for (int i = 0; i < 300; ++i) baseline += "Caller " + std::to_string(i) + "=1,0,1,0,1\n";
    spit(path, baseline);

    int gate[2], done[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            ::close(done[0]);
            char byte;
            bool ok = ::read(gate[0], &byte, 1) == 0;
            try {
                for (int i = 0; ok && i < kStoresEach; ++i)
                    ini_write(w % 2 ? link : path, "Node " + std::to_string(w),
                              std::to_string(w) + "," + std::to_string(i));
            } catch (...) {
                ok = false;
            }
            ::_exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(done[1]);
    ::close(gate[1]);

    int reads = 0;
    std::set<int> nodes_seen;
    const auto until = std::chrono::steady_clock::now() + 60s;
    for (pollfd p{done[0], POLLIN, 0}; ::poll(&p, 1, 0) == 0 && std::chrono::steady_clock::now() < until;) {
        const std::string text = slurp(path);
        ++reads;
        ASSERT_TRUE(text.starts_with(baseline)) << "read " << reads;
        std::set<int> nodes;
        std::istringstream rest(text.substr(baseline.size()));
        for (std::string line; std::getline(rest, line);) {
            int node = -1, turn = -1;
            char tail = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "Node %d=%*d,%d%c", &node, &turn, &tail), 2)
                << "a partial line in read " << reads << ": " << line;
            ASSERT_TRUE(nodes.insert(node).second) << "node " << node << " twice";
        }
        ASSERT_TRUE(text.ends_with("\n")) << "read " << reads;
        ASSERT_TRUE(std::includes(nodes.begin(), nodes.end(), nodes_seen.begin(), nodes_seen.end()))
            << "a caller's line went missing in read " << reads;
        nodes_seen = nodes;
    }
    ::close(done[0]);
    for (const pid_t pid : writers) {
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    EXPECT_GT(reads, 0);

    const std::string text = slurp(path);
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(ini_read(path, "node " + std::to_string(w)), std::to_string(w) + ",4") << w;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 301 + kWriters);
    EXPECT_TRUE(fs::is_symlink(link));
}

// In a child of its own mount namespace, so the tmpfs goes with it.  An
// answer starting "skip: " tells the test to skip.
std::string on_tmpfs(const std::string &dir, const std::string &options,
                     const std::function<std::string()> &body)
{
    return in_child(30s, [&]() -> std::string {
        if (::geteuid() != 0) return "skip: mounting a tmpfs needs root";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "skip: no mount namespace of our own";
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return std::string("skip: cannot mount a tmpfs: ") + std::strerror(errno);
        return body();
    });
}

std::string callers(int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) text += "Caller " + std::to_string(i) + "=1,0,1,0,1\n";
    return text;
}

// A store that cannot be made keeps the old file whole and says which file
// failed and why.
std::string fails_keeping(const std::string &path, const std::string &before,
                          const std::vector<std::string> &reasons)
{
    try {
        ini_write(path, "Caller 5", "0,0,0,0,0");
        return "stored";
    } catch (const IniError &e) {
        if (auto wrong = says(e, reasons); !wrong.empty()) return wrong;
    }
    if (slurp(path) != before) return "the old file changed";
    if (fs::exists(path + ".tmp")) return "a temporary file was left";
    return "";
}

TEST_F(IniFaults, ReadOnlyDirectoryKeepsTheOldFileAndSaysWhy)
{
    const fs::path dir = dir_ / "settings";
    fs::create_directory(dir);
    const std::string path = (dir / "KELMO!.INI").string();
    const std::string before = callers(50);
    for (const bool lock_there : {false, true}) {
        const std::string result = on_tmpfs(dir, "size=1m", [&]() -> std::string {
            spit(path, before);
            if (lock_there) spit(path + ".lock", "");
            if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                return std::string("cannot remount read-only: ") + std::strerror(errno);
            if (ini_read(path, "caller 5") != "1,0,1,0,1") return "cannot read it";
            return fails_keeping(path, before, {path, "Read-only file system"});
        });
        if (result.starts_with("skip: ")) GTEST_SKIP() << result;
        EXPECT_EQ(result, "") << (lock_there ? "with" : "without") << " a lock file";
    }
}

TEST_F(IniFaults, FullDiskKeepsTheOldFileAndSaysWhy)
{
    const fs::path dir = dir_ / "settings";
    fs::create_directory(dir);
    const std::string path = (dir / "KELMO!.INI").string();
    const std::string before = callers(900);  // about 20 kB of the 64 kB
    const std::string result = on_tmpfs(dir, "size=64k", [&]() -> std::string {
        spit(path, before);
        spit(path + ".lock", "");
        const int filler = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {}
        const int err = errno;
        ::close(filler);
        if (err != ENOSPC) return std::string("filling stopped with ") + std::strerror(err);
        return fails_keeping(path, before, {path + ".tmp", "No space left on device"});
    });
    if (result.starts_with("skip: ")) GTEST_SKIP() << result;
    EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace kelmo
