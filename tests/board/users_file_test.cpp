#include <gtest/gtest.h>

#include <crypt.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "board/ini_store.h"
#include "board/logon/users_file.h"
#include "board/sysop/user_admin.h"
#include "tests/support/process.h"

namespace kelmo {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Hashing takes tens of milliseconds, so the tests hash a few dozen times
// in all rather than once per check they could make.

std::string swap_case(std::string s)
{
    for (char &c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

size_t lines_in(const std::string &text) { return std::count(text.begin(), text.end(), '\n'); }

TEST(UserRules, NamesAndPasswordsAreCheckedByTheirRules)
{
    struct Case { std::string text; const char *refused_for; };  // nullptr: accepted
    const std::vector<Case> names = {
        {"A", nullptr},
        {std::string(35, 'n'), nullptr},
        {"Ann  Smith", nullptr},
        {"=;#[%", nullptr},
        {"caf\xE9 \xFF", nullptr},
        {"", "empty"},
        {std::string(36, 'n'), "longer than 35"},
        {" Ann", "blank"},
        {"Ann ", "blank"},
        {"Ann\tSmith", "control"},
        {"Ann\nEvil=1", "control"},
        {std::string("A\0B", 3), "control"},
        {"Ann\x7F", "control"},
        {"Ann\x9B" "2J", "control byte (\\x9B)"},
        {"Ann\xC2\x9D", "control byte (\\xC2\\x9D)"},  // U+009D
        {"\xC5\x81ucja \xD0\x94\xD0\xB8\xD0\xBC\xD0\xB0", nullptr},  // UTF-8 letters with bytes 0x81, 0x94
        {"\xC5\x81ucja \x9B", "control byte (\\x81)"},  // not UTF-8: each such byte is a control
    };
    for (const Case &c : names) {
        const auto why = bad_caller_name(c.text);
        ASSERT_EQ(why.has_value(), c.refused_for != nullptr) << testing::PrintToString(c.text);
        if (why) {
            EXPECT_NE(why->find(c.refused_for), std::string::npos) << *why;
        }
    }
    const std::vector<Case> passwords = {
        {"12345678", nullptr},
        {std::string(64, 'p'), nullptr},
        {"with blanks ", nullptr},
        {"p\xC3\xA4ssw\xC3\xB6rd", nullptr},
        {"1234567", "shorter than 8"},
        {"", "shorter than 8"},
        {std::string(65, 'p'), "longer than 64"},
        {std::string("12345678\0tail", 13), "control"},
        {"12345678\r", "control"},
        {"1234\t5678", "control"},
    };
    for (const Case &c : passwords) {
        const auto why = bad_password(c.text);
        ASSERT_EQ(why.has_value(), c.refused_for != nullptr) << testing::PrintToString(c.text);
        if (why) {
            EXPECT_NE(why->find(c.refused_for), std::string::npos) << *why;
        }
    }
}

TEST(UserRules, HashesUseThePreferredMethodAndAFreshSalt)
{
    const std::string first = *hash_password("same password");
    const std::string second = *hash_password("same password");
    for (const std::string &hash : {first, second}) {
        EXPECT_TRUE(hash.starts_with(crypt_preferred_method())) << hash;
        EXPECT_EQ(crypt_checksalt(hash.c_str()), CRYPT_SALT_OK) << hash;
        EXPECT_EQ(hash.find("same password"), std::string::npos);
    }
    EXPECT_NE(first, second);
    EXPECT_EQ(hash_password("short").problem(), "the password is shorter than 8 characters");
    EXPECT_EQ(hash_password(std::string("12345678\0", 9)).problem(), "the password holds a control character");
}

class UsersFileTest : public ::testing::Test {
protected:
    std::string path() const { return dir_.file("users.ini"); }

    TempDir dir_;
    UsersFile users_{path()};
};

// Each name has its own password and flags; the file keeps them apart and
// holds each as "NAME=FLAGS,HASH" with the name written as a settings key.
TEST_F(UsersFileTest, HostileNamesRoundTripAndNoPasswordIsStored)
{
    const std::vector<std::string> names = {
        "=", "a=b", "%", "%41", ";x", "[sec]", "#lead", "\xC3\x85ngstr\xC3\xB6m caf\xC3\xA9",
        std::string(35, 'z'), "Ann Smith",
    };
    auto password = [](size_t i) { return "secret-" + std::to_string(i) + "-word"; };
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(users_.add(names[i], static_cast<uint32_t>(i), password(i), false),
                  AddResult::added) << testing::PrintToString(names[i]);

    const std::string text = dir_.read("users.ini");
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string &name = names[i];
        const std::string start = ini_encode_key(name) + "=" + std::to_string(i) + "," +
                                  crypt_preferred_method();
        EXPECT_TRUE(lines[i].starts_with(start)) << testing::PrintToString(lines[i]);
        EXPECT_EQ(text.find(password(i)), std::string::npos) << "password " << i << " in the file";

        const auto found = users_.find(swap_case(name));
        ASSERT_TRUE(found) << testing::PrintToString(name);
        EXPECT_EQ(found->name, name);
        EXPECT_EQ(found->flags, i);
        const auto logged_on = users_.check(name, password(i));
        ASSERT_TRUE(logged_on) << testing::PrintToString(name);
        EXPECT_EQ(logged_on->flags, i);
    }
    EXPECT_FALSE(users_.check(names[0], password(1)));
    EXPECT_FALSE(users_.check(names[1], password(0)));
}

TEST_F(UsersFileTest, AddCheckReplaceAndRemove)
{
    ASSERT_EQ(users_.add("Ann Smith", 2, "first password", false), AddResult::added);
    EXPECT_EQ(users_.add("ANN SMITH", 9, "second password", false), AddResult::taken);

    struct Logon { std::string name, password; std::optional<uint32_t> flags; };
    auto expect_logons = [&](const std::vector<Logon> &table, const char *stage) {
        for (const Logon &l : table) {
            const auto entry = users_.check(l.name, l.password);
            ASSERT_EQ(entry.has_value(), l.flags.has_value()) << stage << ": " << l.name << " / " << l.password;
            if (!entry) continue;
            EXPECT_EQ(entry->name, "Ann Smith") << stage;
            EXPECT_EQ(entry->flags, *l.flags) << stage;
        }
    };
    expect_logons({{"ann smith", "first password", 2},
                   {"Ann Smith", "second password", std::nullopt},
                   {"Ann Smith", "first passwor", std::nullopt},
                   {"Ann Smith ", "first password", std::nullopt},
                   {"Bob", "first password", std::nullopt}},
                  "added");

    EXPECT_EQ(users_.add("ann smith", std::nullopt, "second password", true), AddResult::replaced);
    expect_logons({{"Ann Smith", "second password", 2}, {"Ann Smith", "first password", std::nullopt}},
                  "replaced keeping flags");
    EXPECT_EQ(users_.add("Ann Smith", 7, "second password", true), AddResult::replaced);
    EXPECT_EQ(users_.find("Ann Smith")->flags, 7u);
    EXPECT_EQ(lines_in(dir_.read("users.ini")), 1u);

    EXPECT_TRUE(users_.remove("ANN smith"));
    EXPECT_FALSE(users_.find("Ann Smith"));
    expect_logons({{"Ann Smith", "second password", std::nullopt}}, "removed");
    EXPECT_FALSE(users_.remove("Ann Smith"));
    EXPECT_EQ(users_.add("Ann Smith", std::nullopt, "third password", false), AddResult::added);
    EXPECT_EQ(users_.find("Ann Smith")->flags, kNewCallerFlags);
}

// Lines stored before keys were read as UTF-8 hold names and passwords in
// PC bytes: "Pe\xA4a" is "Peña", "\xC3\xA9" reads in UTF-8 as "é" but in PC
// bytes as "├⌐".
TEST_F(UsersFileTest, NamesAndPasswordsStoredInPcBytesAreFoundFromUtf8)
{
    const std::string pc_password = *hash_password("ma\xA4\x61na pass");
    dir_.write("users.ini", "Pe\xA4\x61=2," + pc_password + "\n"
                            "\xC3\xA9=4," + *hash_password("utf8 password") + "\n"
                            "\x8F\x61=8," + *hash_password("long ago pw") + "\n" +
                            std::string(34, 'x') + "\xCD=16," + *hash_password("long name pw") + "\n");
    struct Case { std::string name; std::optional<uint32_t> flags; std::string known_as; };
    const std::vector<Case> cases = {
        {"Pe\xC3\xB1\x61", 2, "Pe\xC3\xB1\x61"},   // Peña
        {"PE\xC3\xB1\x41", 2, "Pe\xC3\xB1\x61"},   // ASCII case folds as ever
        {"Pe\xA4\x61", 2, "Pe\xC3\xB1\x61"},        // the bytes themselves
        {"\xC3\xA9", 4, "\xC3\xA9"},                  // é, stored in UTF-8
        {"\xE2\x94\x9C\xE2\x8C\x90", std::nullopt, ""},  // ├⌐ is not the UTF-8 é's name
        {"\xC3\x85\x61", 8, "\xC3\x85\x61"},        // Åa
        {"Pe\xC3\xB1", std::nullopt, ""},
        // Too long for the caller's record in UTF-8: known as stored.
        {std::string(34, 'x') + "\xE2\x95\x90", 16, std::string(34, 'x') + "\xCD"},
    };
    for (const Case &c : cases) {
        const auto found = users_.find(c.name);
        ASSERT_EQ(found.has_value(), c.flags.has_value()) << testing::PrintToString(c.name);
        if (!found) continue;
        EXPECT_EQ(found->flags, *c.flags);
        EXPECT_EQ(found->name, c.known_as);
    }
    // The password typed in UTF-8 matches the hash of its PC bytes, and the
    // PC form of a password is no way past a hash of its UTF-8.
    EXPECT_TRUE(users_.check("Pe\xC3\xB1\x61", "ma\xC3\xB1\x61na pass"));
    EXPECT_TRUE(users_.check("Pe\xC3\xB1\x61", "ma\xA4\x61na pass"));
    EXPECT_FALSE(users_.check("Pe\xC3\xB1\x61", "ma\xC3\xB1\x61na pasz"));
    EXPECT_TRUE(users_.check("\xC3\xA9", "utf8 password"));

    // A new name with the letters of an old one is taken; removing it by its
    // UTF-8 name removes the old line.
    EXPECT_EQ(users_.add("Pe\xC3\xB1\x61", std::nullopt, "another password", false), AddResult::taken);
    EXPECT_EQ(users_.add("Pe\xC3\xB1\x61", std::nullopt, "another password", true), AddResult::replaced);
    EXPECT_TRUE(users_.check("Pe\xC3\xB1\x61", "another password"));
    EXPECT_EQ(lines_in(dir_.read("users.ini")), 4u);
    EXPECT_TRUE(users_.remove("Pe\xC3\xB1\x61"));
    EXPECT_FALSE(users_.find("Pe\xA4\x61"));
    EXPECT_EQ(lines_in(dir_.read("users.ini")), 3u);
}

TEST_F(UsersFileTest, RefusesBadNamesAndPasswordsWithoutWriting)
{
    EXPECT_EQ(users_.add(" Ann", 0, "good password", false).problem(), *check_caller_name(" Ann", "the user name"));
    EXPECT_EQ(users_.add("Ann", 0, "short", false).problem(), "the password is shorter than 8 characters");
    EXPECT_FALSE(dir_.exists("users.ini"));
}

TEST_F(UsersFileTest, ANewFileIsForItsOwnerAndAnOldOneKeepsItsMode)
{
    ASSERT_EQ(users_.add("Ann", 0, "good password", false), AddResult::added);
    struct stat st {};
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    ASSERT_EQ(users_.add("Bob", 0, "good password", false), AddResult::added);
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Root's --add-user in the board's directory makes a file the board's
// account can read and lock: its owner and group are the directory's.
TEST_F(UsersFileTest, ANewFileBelongsToItsDirectorysOwnerAndGroup)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file for another user";
    const std::string board = dir_.file("board");
    ASSERT_EQ(::mkdir(board.c_str(), 0750), 0);
    ASSERT_EQ(::chown(board.c_str(), 65534, 65533), 0);
    UsersFile users(board + "/users.ini");
    ASSERT_EQ(users.add("Ann", 2, "good password", false), AddResult::added);
    for (const std::string &file : {users.path(), users.path() + ".lock"}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_uid, 65534u) << file;
        EXPECT_EQ(st.st_gid, 65533u) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
    // An old file keeps the owner it has.
    ASSERT_EQ(::chown(users.path().c_str(), 0, 0), 0);
    ASSERT_EQ(users.add("Bob", 2, "good password", false), AddResult::added);
    struct stat st {};
    ASSERT_EQ(::stat(users.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
}

// Hand-edited lines: only a well-formed one with a real hash logs on.
TEST_F(UsersFileTest, MalformedOrLockedLinesNeverLogOn)
{
    const std::string hash = *hash_password("good password");
    dir_.write("users.ini", "; Ann=2," + hash + "\n"
                            "Ann=2\n"
                            "Bob=x," + hash + "\n"
                            "Cid=2,\n"
                            "Dan=4294967296," + hash + "\n"
                            "Eve=-1," + hash + "\n"
                            "Fay=2,!" + hash + "\n"
                            "Gus= 4294967295 , " + hash + " \r\n");
    struct Case { std::string name; bool found, logs_on; };
    const std::vector<Case> cases = {
        {"Ann", false, false}, {"Bob", false, false}, {"Cid", false, false},
        {"Dan", false, false}, {"Eve", false, false}, {"Fay", true, false},
        {"Gus", true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(users_.find(c.name).has_value(), c.found) << c.name;
        EXPECT_EQ(users_.check(c.name, "good password").has_value(), c.logs_on) << c.name;
    }
    EXPECT_EQ(users_.find("Gus")->flags, 4294967295u);
}

// An unknown name, or a password that could never be right, must cost a
// hash like a wrong password does; without the dummy hash it would take
// microseconds instead of milliseconds.
TEST_F(UsersFileTest, AFailedCheckTakesAsLongWhateverFailed)
{
    ASSERT_EQ(users_.add("Ann", 0, "good password", false), AddResult::added);
    auto fastest = [&](std::string_view name, std::string_view password) {
        auto best = std::chrono::steady_clock::duration::max();
        for (int i = 0; i < 3; ++i) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_FALSE(users_.check(name, password));
            best = std::min(best, std::chrono::steady_clock::now() - start);
        }
        return best;
    };
    const auto wrong_password = fastest("Ann", "wrong password");
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"Bob", "good password"},
        {"Ann", "short"},
        {"Ann", std::string("good password\0", 14)},
    };
    for (const auto &[name, password] : failures)
        EXPECT_GT(fastest(name, password) * 4, wrong_password) << name << " / " << password.size();
}

// Exits with what body returns, 1 when it throws.
pid_t spawn(const auto &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 1;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    return pid;
}

// Waits until every writer of fd's pipe has closed it.
bool wait_for_eof(int fd, std::chrono::seconds within)
{
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) < 0) return false;
        char byte;
        if (p.revents != 0 && ::read(fd, &byte, 1) == 0) return true;
    }
}

// The exit status, or -1 for a child that died of a signal.
int exit_status(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How many processes wait for an flock on the file at path.
int flock_waiters(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    // "MAJ:MIN:INODE" as /proc/locks writes it: the inode alone may be
    // another file's on another device.
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::set<std::string> waiting;  // by process: the kernel may list a waiter more than once
    for (std::string line; std::getline(locks, line);) {
        const size_t arrow = line.find("-> FLOCK");
        if (arrow == std::string::npos || line.find(id) == std::string::npos) continue;
        std::istringstream fields(line.substr(arrow + 2));
        std::string kind, advisory, mode, pid;
        fields >> kind >> advisory >> mode >> pid;
        waiting.insert(pid);
    }
    return static_cast<int>(waiting.size());
}

// The test holds the store's lock until every node waits for it, so all of
// them have hashed and looked before any can store.
TEST_F(UsersFileTest, ConcurrentAddsLoseNothingAndOneNodeGetsANewName)
{
    constexpr int kNodes = 8;
    constexpr int kWon = 0, kTaken = 3;
    const std::string lock_path = path() + ".lock";
    const int lock = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    std::vector<pid_t> children;
    for (int n = 0; n < kNodes; ++n) {
        children.push_back(spawn([&] {
            ::close(lock);
            ::close(done[0]);
            UsersFile users(path());
            const auto flags = static_cast<uint32_t>(n);
            const AddResult shared = *users.add("Shared Name", flags, "shared " + std::to_string(n), false);
            if (users.add("node " + std::to_string(n), flags, "node password", false) !=
                AddResult::added)
                return 1;
            return shared == AddResult::added ? kWon : shared == AddResult::taken ? kTaken : 1;
        }));
        ASSERT_GT(children.back(), 0);
    }
    ::close(done[1]);
    const auto until = std::chrono::steady_clock::now() + 60s;
    int waiting = 0;
    while ((waiting = flock_waiters(lock_path)) < kNodes && std::chrono::steady_clock::now() < until)
        ::sched_yield();
    EXPECT_EQ(waiting, kNodes) << "not every node came to the lock";
    ::flock(lock, LOCK_UN);
    ::close(lock);
    const bool finished = wait_for_eof(done[0], 60s);
    ::close(done[0]);
    if (!finished)
        for (const pid_t pid : children) ::kill(pid, SIGKILL);
    std::vector<int> winners;
    for (int n = 0; n < kNodes; ++n) {
        const int status = exit_status(children[n]);
        EXPECT_TRUE(status == kWon || status == kTaken) << "node " << n << " ended with " << status;
        if (status == kWon) winners.push_back(n);
    }
    ASSERT_TRUE(finished) << "the nodes did not finish";
    ASSERT_EQ(winners.size(), 1u);

    for (int n = 0; n < kNodes; ++n) {
        const auto entry = users_.find("node " + std::to_string(n));
        ASSERT_TRUE(entry) << n;
        EXPECT_EQ(entry->flags, static_cast<uint32_t>(n));
    }
    const auto shared = users_.check("shared name", "shared " + std::to_string(winners[0]));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->flags, static_cast<uint32_t>(winners[0]));
    EXPECT_EQ(lines_in(dir_.read("users.ini")), kNodes + 1u);
}

// What the sysop commands did: exit status, standard output and error.
struct Outcome {
    int status;
    std::string out, err;
};

class UserAdminTest : public UsersFileTest {
protected:
    // add_user reading from a pipe holding input; left gets what it did not read.
    Outcome add_from_pipe(const AddUserRequest &request, const std::string &input,
                          std::string *left = nullptr)
    {
        int p[2];
        EXPECT_EQ(::pipe(p), 0);
        EXPECT_EQ(::write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        ::close(p[1]);
        std::ostringstream out, err;
        const int status = add_user(request, p[0], out, err);
        std::string rest;
        char buffer[256];
        for (ssize_t n; (n = ::read(p[0], buffer, sizeof buffer)) > 0;) rest.append(buffer, n);
        ::close(p[0]);
        if (left) *left = rest;
        return {status, out.str(), err.str()};
    }

    Outcome remove(const std::string &file, const std::string &name)
    {
        std::ostringstream out, err;
        const int status = remove_user(file, name, out, err);
        return {status, out.str(), err.str()};
    }
};

// A refusal is exactly one line on standard error and nothing on output.
void expect_refused(const Outcome &o, int status, const std::string &why, const std::string &what)
{
    EXPECT_EQ(o.status, status) << what;
    EXPECT_EQ(o.out, "") << what;
    EXPECT_TRUE(o.err.starts_with("bbs-host: ")) << what << ": " << o.err;
    EXPECT_EQ(lines_in(o.err), 1u) << what << ": " << o.err;
    EXPECT_TRUE(o.err.ends_with("\n")) << what;
    EXPECT_NE(o.err.find(why), std::string::npos) << what << ": " << o.err;
}

TEST_F(UserAdminTest, AddsFromOneLineOfAPipe)
{
    struct Case { std::string name, input, password, left; };
    const std::vector<Case> cases = {
        {"Ann Smith", "piped password\nnext line\n", "piped password", "next line\n"},
        {"Bob", "crlf password\r\nnext", "crlf password", "next"},
        {"Cid", "no line ending", "no line ending", ""},
        {"Dan", "cut after cr\r", "cut after cr", ""},
    };
    for (const Case &c : cases) {
        std::string left;
        const Outcome o = add_from_pipe({path(), c.name, 2}, c.input, &left);
        EXPECT_EQ(o.status, 0) << c.name << ": " << o.err;
        EXPECT_EQ(o.out, "added user " + c.name + "\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(left, c.left) << c.name;
        const auto entry = users_.check(c.name, c.password);
        ASSERT_TRUE(entry) << c.name;
        EXPECT_EQ(entry->flags, 2u);
    }

    const Outcome again = add_from_pipe({path(), "ann smith", std::nullopt}, "other password\n");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "replaced user ann smith\n");
    EXPECT_TRUE(users_.check("Ann Smith", "other password"));
    EXPECT_EQ(users_.find("Ann Smith")->flags, 2u);
    const std::string text = dir_.read("users.ini");
    for (const Case &c : cases) EXPECT_EQ(text.find(c.password), std::string::npos) << c.name;
    EXPECT_EQ(text.find("other password"), std::string::npos);
}

TEST_F(UserAdminTest, RefusesBadInputWithOneLineAndStatus2)
{
    struct Case { std::string name, input, why; };
    const std::vector<Case> cases = {
        {"", "good password\n", "empty"},
        {" Ann", "good password\n", "blank"},
        {std::string(36, 'a'), "good password\n", "longer than 35"},
        {"Ann", "", "no password"},
        {"Ann", "\n", "shorter"},
        {"Ann", "seven77\ngood password\n", "shorter"},
        {"Ann", std::string(65, 'p') + "\n", "longer than 64"},
        {"Ann", std::string(200, 'p') + "\r\n", "longer than 64"},
        {"Ann", "tab\tpassword\n", "control"},
        {"Ann", "inner\rcr password\n", "control"},
        {"NEW", "good password\n", "starts sign-up"},
        {"nEw", "good password\n", "starts sign-up"},
    };
    for (const Case &c : cases) {
        std::string left;
        const Outcome o = add_from_pipe({path(), c.name, 0}, c.input, &left);
        expect_refused(o, 2, c.why, testing::PrintToString(c.name + " / " + c.input));
        if (bad_caller_name(c.name)) {
            EXPECT_EQ(left, c.input) << "read before the name was checked";
        }
    }
    EXPECT_FALSE(dir_.exists("users.ini"));

    const std::string unusable = dir_.file("none/users.ini");
    expect_refused(add_from_pipe({unusable, "Ann", 0}, "good password\n"), 1, unusable,
                   "missing directory");
}

TEST_F(UserAdminTest, RemovesAKnownNameOnly)
{
    ASSERT_EQ(users_.add("Ann Smith", 0, "good password", false), AddResult::added);
    expect_refused(remove(path(), "Bob"), 1, "no user \"Bob\"", "unknown name");
    expect_refused(remove(dir_.file("none.ini"), "Ann Smith"), 1, "no user \"Ann Smith\"", "no file");
    expect_refused(remove(path(), "Ann\nSmith"), 2, "control", "bad name");
    const Outcome o = remove(path(), "ANN SMITH");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "removed user ANN SMITH\n");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(users_.find("Ann Smith"));
    expect_refused(remove(path(), "Ann Smith"), 1, "no user", "removed twice");
}

// A pseudo-terminal for add_user to ask on; the test types at the master
// side and reads what was shown there.
class Terminal {
public:
    Terminal()
    {
        EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(::tcgetattr(slave_, &initial_), 0);
    }
    ~Terminal()
    {
        close_master();
        ::close(slave_);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    int slave() const { return slave_; }
    // Ends any read on the slave side, so a stuck add_user returns.
    void close_master()
    {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    void type(const std::string &bytes)
    {
        EXPECT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    bool wait_for(const std::string &text, std::chrono::milliseconds within = 20s)
    {
        const auto until = std::chrono::steady_clock::now() + within;
        while (shown_.find(text, seen_) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{master_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) return false;
            shown_.append(buffer, static_cast<size_t>(n));
        }
        seen_ = shown_.find(text, seen_) + text.size();
        return true;
    }
    bool echoing() const
    {
        termios mode{};
        ::tcgetattr(slave_, &mode);
        return (mode.c_lflag & ECHO) != 0;
    }
    bool as_at_first() const
    {
        termios mode{};
        ::tcgetattr(slave_, &mode);
        return mode.c_lflag == initial_.c_lflag && mode.c_iflag == initial_.c_iflag &&
               mode.c_oflag == initial_.c_oflag;
    }
    const std::string &shown() const { return shown_; }

private:
    int master_ = -1;
    int slave_ = -1;
    termios initial_{};
    std::string shown_;
    size_t seen_ = 0;
};

TEST_F(UserAdminTest, AsksTwiceOnATerminalWithEchoOff)
{
    struct Case { std::vector<std::string> typed; int status; std::string says; };
    const std::vector<Case> cases = {
        {{"typed password\n", "typed password\n"}, 0, "added user Ann"},
        {{"typed password\n", "other password\n"}, 2, "differ"},
        {{"short\n"}, 2, "shorter"},
        {{"\x04"}, 2, "no password"},
        {{"typed password\n", "\x04"}, 2, "no password"},
    };
    struct sigaction before {};
    ::sigaction(SIGINT, nullptr, &before);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        Terminal tty;
        std::ostringstream out, err;
        auto run = std::async(std::launch::async, [&] {
            return add_user({path(), "Ann", 2}, tty.slave(), out, err);
        });
        const std::vector<std::string> prompts = {"Password: ", "Again: "};
        for (size_t i = 0; i < c.typed.size(); ++i) {
            if (!tty.wait_for(prompts[i])) break;
            EXPECT_FALSE(tty.echoing());
            tty.type(c.typed[i]);
        }
        if (run.wait_for(20s) != std::future_status::ready) tty.close_master();
        EXPECT_EQ(run.get(), c.status) << err.str();
        EXPECT_NE((out.str() + err.str()).find(c.says), std::string::npos) << out.str() << err.str();
        EXPECT_EQ(tty.shown().find("password"), std::string::npos) << tty.shown();
        EXPECT_EQ(tty.shown().find(prompts[1]) != std::string::npos, c.typed.size() > 1) << tty.shown();
        EXPECT_TRUE(tty.as_at_first());
        struct sigaction after {};
        ::sigaction(SIGINT, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "the SIGINT handler was not given back";
    }
    EXPECT_TRUE(users_.check("Ann", "typed password"));
    EXPECT_EQ(lines_in(dir_.read("users.ini")), 1u);
}

TEST_F(UserAdminTest, EchoComesBackWhenEndedByASignalWhileAsking)
{
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        Terminal tty;
        const pid_t child = spawn([&] {
            std::ostringstream out, err;
            return add_user({path(), "Ann", 0}, tty.slave(), out, err);
        });
        ASSERT_GT(child, 0);
        ASSERT_TRUE(tty.wait_for("Password: ")) << signal_number;
        EXPECT_FALSE(tty.echoing());
        ::kill(child, signal_number);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
        EXPECT_TRUE(tty.as_at_first()) << signal_number;
    }
    EXPECT_FALSE(dir_.exists("users.ini"));
}

}  // namespace
}  // namespace kelmo
