#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "board/ini_store.h"
#include "tests/ini/ini_test_support.h"

namespace kelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const std::string kBom = "\xEF\xBB\xBF";

using test::slurp;
using test::spit;

using IniStore = test::ScratchDir;

TEST_F(IniStore, ReadsByTheHandEditingRules)
{
    struct Case { std::string text, key, value; };
    const std::vector<Case> cases = {
        {"a=1\n", "a", "1"},
        {"Colour=red\n", "cOLOUR", "red"},
        {"a=1\r\n", "a", "1"},
        {"a=1\r", "a", "1"},
        {"a=1", "a", "1"},
        {" \ta \t=1\n", "a", "1"},
        {"a=  padded \t \r\n", "a", "  padded \t "},
        {"a=x=y\n", "a", "x=y"},
        {"a=1\r\r\n", "a", "1\r"},
        {"a=1\nA=2\n", "a", "1"},
        {"b=1\n", "a", ""},
        {"", "a", ""},
        {"a\n", "a", ""},
        {"\n   \n\t\r\na=1\n", "a", "1"},
        {"; a=1\n", "; a", ""},
        {"#a=1\n", "#a", ""},
        {"  ;a=1\n", ";a", ""},
        {"[a=1]\n", "[a", ""},
        {"[sec]\na=1\n", "a", "1"},
        {kBom + "a=1\n", "a", "1"},
        {"x=0\n" + kBom + "a=1\n", "a", ""},
        {"x=0\n" + kBom + "a=1\n", kBom + "a", "1"},
        {"%3B=1\n", ";", "1"},
        {"%3b%3D=1\n", ";=", "1"},
        {"%3B=1\n", "%3B", ""},
        {"100%=1\n", "100%", "1"},
        {"=1\n", "", "1"},
        {"\xC4=1\n", "\xE4", ""},
        {"caf\xE9=1\n", "CAF\xE9", "1"},
    };
    const std::string path = file("s.ini");
    for (const Case &c : cases) {
        spit(path, c.text);
        EXPECT_EQ(ini_read(path, c.key), c.value) << testing::PrintToString(c.text);
    }
}

TEST_F(IniStore, MissingFileReadsEmpty)
{
    spit(file("plain"), "a=1\n");
    for (const std::string &path : {file("none.ini"), file("none/x.ini"), file("plain/x.ini")})
        EXPECT_EQ(ini_read(path, "a"), "") << path;
}

TEST_F(IniStore, FindTellsAnEmptyValueFromAMissingKey)
{
    struct Case { std::string text, key; std::optional<std::string> value; };
    const std::vector<Case> cases = {
        {"a=\n", "A", ""},
        {"a= \r\n", "a", " "},
        {"a=1\n", "a", "1"},
        {"b=1\n", "a", std::nullopt},
        {"a\n", "a", std::nullopt},
        {"; a=1\n", "a", std::nullopt},
        {"a=\na=2\n", "a", ""},
    };
    const std::string path = file("s.ini");
    for (const Case &c : cases) {
        spit(path, c.text);
        const auto found = ini_find(path, c.key);
        EXPECT_EQ(found ? std::optional(found->value) : std::nullopt, c.value)
            << testing::PrintToString(c.text);
    }
}

TEST(IniKey, EncodesOnlyWhatWouldBreakALineAndDecodesBack)
{
    struct Case { std::string name, written; };
    const std::vector<Case> cases = {
        {"Ann Smith", "Ann Smith"},
        {" a  b ", "%20a  b%20"},
        {"  ", "%20%20"},
        {"a=b", "a%3Db"},
        {";#[%", "%3B%23%5B%25"},
        {"]x[", "]x%5B"},
        {"x\nEvil=1", "x%0AEvil%3D1"},
        {"\t\r\x01\x7F", "%09%0D%01%7F"},
        {"caf\xE9 \xFF", "caf\xE9 \xFF"},
        {kBom + "k", "%EF\xBB\xBFk"},
        {"k" + kBom, "k" + kBom},
        {"", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ini_encode_key(c.name), c.written) << testing::PrintToString(c.name);
        EXPECT_EQ(ini_decode_key(c.written), c.name) << testing::PrintToString(c.name);
    }
}

TEST(IniKey, DecodesHandWrittenKeys)
{
    struct Case { std::string written, name; };
    const std::vector<Case> cases = {
        {"  Colour \t", "Colour"},
        {"%4a%4A", "JJ"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%2541", "%41"},
        {"% 20", "% 20"},
        {" %20 ", " "},
        {"%e9", "\xE9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini_decode_key(c.written), c.name) << c.written;
}

// Each name is stored beside the others; every earlier one must still read
// back, and the hand-written lines must keep their meaning.
TEST_F(IniStore, HostileNamesRoundTripWithoutTouchingOtherLines)
{
    const std::vector<std::string> names = {
        "=", "a=b", ";", "; c", "#", "# c", "[sec]", "[", "]", "%", "%41", "A",
        " lead", "trail ", " ", "\t", "x\nEvil=1", "x\r\nEvil=1", "plain\r", "plain ",
        " plain", "plain\t", kBom + "plain", "caf\xE9", "CAF\xC9", "", "\x7F", "Ann Smith",
    };
    const std::string path = file("s.ini");
    const std::string baseline = "Evil=0\n; note=1\n[sec]\nplain=p\n";
    spit(path, baseline);
    auto value_of = [](size_t i) { return "v" + std::to_string(i); };

    for (size_t i = 0; i < names.size(); ++i) {
        ini_write(path, names[i], value_of(i));
        for (size_t j = 0; j <= i; ++j)
            ASSERT_EQ(ini_read(path, names[j]), value_of(j))
                << "after storing " << testing::PrintToString(names[i]) << ", reading "
                << testing::PrintToString(names[j]);
        ASSERT_EQ(ini_read(path, "Evil"), "0") << testing::PrintToString(names[i]);
        ASSERT_EQ(ini_read(path, "plain"), "p") << testing::PrintToString(names[i]);
        ASSERT_EQ(ini_read(path, "note"), "") << testing::PrintToString(names[i]);
    }
    const std::string text = slurp(path);
    EXPECT_TRUE(text.starts_with(baseline));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + names.size());
}

std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (s[++i]) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)); i += 2; break;
        default: out += s[i];
        }
    }
    return out;
}

// golden/<case>/: before.ini (absent: no file yet), ops (one "name<TAB>value"
// a line to store, or a name alone to remove; backslash escapes), after.ini
// (the exact bytes expected).
TEST_F(IniStore, WritesMatchGoldenFiles)
{
    const fs::path golden = fs::path(KELMO_SOURCE_DIR) / "tests/ini/golden";
    ASSERT_TRUE(fs::is_directory(golden)) << golden;
    for (const auto &entry : fs::directory_iterator(golden)) {
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        const std::string path = file(name + ".ini");
        if (fs::exists(entry.path() / "before.ini"))
            fs::copy_file(entry.path() / "before.ini", path);
        std::istringstream ops(slurp(entry.path() / "ops"));
        for (std::string line; std::getline(ops, line);) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos)
                EXPECT_TRUE(ini_remove(path, unescape(line))) << name << ": " << line;
            else
                ini_write(path, unescape(line.substr(0, tab)), unescape(line.substr(tab + 1)));
        }
        EXPECT_EQ(slurp(path), slurp(entry.path() / "after.ini")) << name;
    }
    for (const std::string &left : entries())
        EXPECT_TRUE(left.ends_with(".ini") || left.ends_with(".ini.lock")) << left;
}

TEST_F(IniStore, FindsTheKeyAsSpelledAndTellsAnEmptyValueFromNone)
{
    const std::string path = file("s.ini");
    spit(path, "; Ann=0\n %41nn Smith =1\nEmpty=\nann smith=2\n");
    struct Case { std::string key; std::optional<IniEntry> found; };
    const std::vector<Case> cases = {
        {"ANN SMITH", IniEntry{"Ann Smith", "1"}},
        {"empty", IniEntry{"Empty", ""}},
        {"Bob", std::nullopt},
        {"; Ann", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto found = ini_find(path, c.key);
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.key;
        if (!found) continue;
        EXPECT_EQ(found->key, c.found->key);
        EXPECT_EQ(found->value, c.found->value);
    }
    EXPECT_FALSE(ini_find(file("none.ini"), "a"));
}

TEST_F(IniStore, RemovingAMissingKeyLeavesTheFileAsItWas)
{
    const std::string path = file("s.ini");
    const std::string before = "; b=0\na=1\r\n";
    spit(path, before);
    for (const std::string key : {"b", "; b", "a=1", ""})
        EXPECT_FALSE(ini_remove(path, key)) << key;
    EXPECT_EQ(slurp(path), before);
    EXPECT_FALSE(ini_remove(file("new.ini"), "a"));
    EXPECT_FALSE(fs::exists(file("new.ini")));
    EXPECT_THROW(ini_remove(file("none/s.ini"), "a"), IniError);
}

// A later line opening with a mark of its own (two marked files joined by
// hand) must not become another key once removal brings it first.
TEST_F(IniStore, RemovalBringingAMarkedLineFirstKeepsItsKey)
{
    const std::string path = file("s.ini");
    struct Case { std::string before, removed, marked_key, after; };
    const std::vector<Case> cases = {
        {"k=1\n" + kBom + "k=2\n", "k", kBom + "k", kBom + kBom + "k=2\n"},
        {"=1\r\n=2\r\n" + kBom + "=v\r\n", "", kBom, kBom + kBom + "=v\r\n"},
        {kBom + "k=1\n" + kBom + "k=2\n", "k", kBom + "k", kBom + kBom + "k=2\n"},
    };
    for (const Case &c : cases) {
        spit(path, c.before);
        EXPECT_TRUE(ini_remove(path, c.removed)) << testing::PrintToString(c.before);
        EXPECT_EQ(slurp(path), c.after) << testing::PrintToString(c.before);
        EXPECT_FALSE(ini_find(path, c.removed)) << testing::PrintToString(c.before);
        const auto kept = ini_find(path, c.marked_key);
        ASSERT_TRUE(kept) << testing::PrintToString(c.before);
        EXPECT_EQ(kept->value, c.before.substr(c.before.rfind('=') + 1, 1));
    }
}

TEST_F(IniStore, UpdateSeesTheCurrentValueUnderTheWritersLock)
{
    const std::string path = file("s.ini");
    spit(path, "a=1\nempty=\n");
    struct Case { std::string key; std::optional<std::string> seen; };
    const std::vector<Case> cases = {{"A", "1"}, {"empty", ""}, {"b", std::nullopt}};
    for (const Case &c : cases) {
        bool locked = false;
        std::optional<std::string> seen;
        EXPECT_FALSE(ini_update(path, c.key, [&](const std::optional<std::string> &value) {
            seen = value;
            const int other = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
            locked = ::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            ::close(other);
            return std::optional<std::string>();
        }));
        EXPECT_EQ(seen, c.seen) << c.key;
        EXPECT_TRUE(locked) << c.key;
    }
    EXPECT_EQ(slurp(path), "a=1\nempty=\n");

    auto append_x = [](const std::optional<std::string> &value) {
        return std::optional<std::string>(value.value_or("new") + "x");
    };
    EXPECT_TRUE(ini_update(path, "a", append_x));
    EXPECT_TRUE(ini_update(path, "b", append_x));
    EXPECT_EQ(slurp(path), "a=1x\nempty=\nb=newx\n");

    auto refuse = [](const std::optional<std::string> &) -> std::optional<std::string> {
        throw std::runtime_error("no");
    };
    EXPECT_THROW(ini_update(path, "a", refuse), std::runtime_error);
    auto line_break = [](const std::optional<std::string> &) { return std::optional<std::string>("1\n2"); };
    EXPECT_THROW(ini_update(path, "a", line_break), IniError);
    EXPECT_EQ(slurp(path), "a=1x\nempty=\nb=newx\n");
    EXPECT_FALSE(ini_update(file("new.ini"), "a", [](const auto &) { return std::optional<std::string>(); }));
    EXPECT_FALSE(fs::exists(file("new.ini")));
}

TEST_F(IniStore, RefusesALineBreakInTheValueLeavingTheFileUntouched)
{
    const std::string path = file("s.ini");
    const std::string before = "a=1\r\nb=2\r\n";
    spit(path, before);
    for (const std::string value : {"x\ny", "x\r", "\r\n", "\n", "a=1\nb=3"}) {
        EXPECT_THROW(ini_write(path, "a", value), IniError) << testing::PrintToString(value);
        EXPECT_THROW(ini_write(file("new.ini"), "a", value), IniError);
    }
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(entries(), std::set<std::string>{"s.ini"});
}

TEST_F(IniStore, UnreadableFileThrowsNamingPathAndCause)
{
    struct Case { std::string path; int err; };
    std::vector<Case> cases = {{file("dir.ini"), EISDIR}, {"/proc/self/mem", EIO}};
    fs::create_directory(file("dir.ini"));
    if (::geteuid() != 0) {
        spit(file("locked.ini"), "a=1\n");
        fs::permissions(file("locked.ini"), fs::perms::none);
        cases.push_back({file("locked.ini"), EACCES});
    }
    for (const Case &c : cases) {
        try {
            ini_read(c.path, "a");
            ADD_FAILURE() << c.path << " read without error";
        } catch (const IniError &e) {
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(std::generic_category().message(c.err)),
                      std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(ini_write(file("dir.ini"), "a", "2"), IniError);
    EXPECT_TRUE(fs::is_directory(file("dir.ini")));
    EXPECT_FALSE(fs::exists(file("dir.ini.tmp")));
}

TEST_F(IniStore, CannotWriteIntoAMissingDirectory)
{
    EXPECT_THROW(ini_write(file("none/s.ini"), "a", "1"), IniError);
    EXPECT_TRUE(entries().empty());
}

// Runs body in a child; it exits 0 when body returns true.
pid_t spawn(const auto &body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    return pid;
}

bool exited_cleanly(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until every writer of fd's pipe has closed it.
bool wait_for_eof(int fd, std::chrono::seconds deadline)
{
    const auto until = std::chrono::steady_clock::now() + deadline;
    char byte;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        if (p.revents != 0 && ::read(fd, &byte, 1) == 0) return true;
    }
}

TEST_F(IniStore, WriteFailureLeavesFileAndNoTemporary)
{
    const std::string path = file("s.ini");
    spit(path, "a=1\n");
    const pid_t child = spawn([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        try {
            ini_write(path, "b", std::string(8192, 'x'));
        } catch (const IniError &) {
            return true;
        }
        return false;
    });
    ASSERT_GT(child, 0);
    EXPECT_TRUE(exited_cleanly(child)) << "the oversized write did not fail";
    EXPECT_EQ(slurp(path), "a=1\n");
    EXPECT_EQ(entries(), (std::set<std::string>{"s.ini", "s.ini.lock"}));
}

TEST_F(IniStore, KeepsPermissionBits)
{
    const std::string path = file("s.ini");
    for (const mode_t mode : {0640, 0600, 0604, 0664}) {
        spit(path, "a=1\n");
        fs::permissions(path, static_cast<fs::perms>(mode));
        ini_write(path, "a", "2");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }

    const mode_t saved = ::umask(022);
    ini_write(file("new.ini"), "a", "1");
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(file("new.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(IniStore, ConcurrentWritersLoseNoName)
{
    constexpr int kWriters = 8;
    constexpr int kNamesEach = 20;
    const std::string path = file("s.ini");
    auto name = [](int w, int n) { return "writer " + std::to_string(w) + " name " + std::to_string(n); };
    int gate[2], done[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(done), 0);

    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        children.push_back(spawn([&] {
            ::close(gate[1]);
            ::close(done[0]);
            char byte;
            if (::read(gate[0], &byte, 1) != 0) return false;
            for (int n = 0; n < kNamesEach; ++n) ini_write(path, name(w, n), std::to_string(w * n));
            return true;
        }));
        ASSERT_GT(children.back(), 0);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    ::close(done[1]);
    const bool finished = wait_for_eof(done[0], std::chrono::seconds(60));
    ::close(done[0]);
    if (!finished)
        for (pid_t pid : children) ::kill(pid, SIGKILL);
    for (pid_t pid : children) EXPECT_TRUE(exited_cleanly(pid));
    ASSERT_TRUE(finished) << "writers did not finish";

    for (int w = 0; w < kWriters; ++w)
        for (int n = 0; n < kNamesEach; ++n)
            EXPECT_EQ(ini_read(path, name(w, n)), std::to_string(w * n)) << name(w, n);
    const std::string text = slurp(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kWriters * kNamesEach);
}

// A child rewrites a large file in a loop; every read sees one complete
// version, and so does the file once the child is killed part way.
TEST_F(IniStore, KilledWriterNeverLeavesATornFile)
{
    const std::string path = file("s.ini");
    std::string filler;
    for (int i = 0; i < 20000; ++i) filler += "filler" + std::to_string(i) + "=" + std::string(40, 'f') + "\n";
    auto version = [&](const std::string &turn) { return "turn=" + turn + "\n" + filler; };
    const std::set<std::string> complete = {version("even"), version("odd, and longer")};

    for (int round = 0; round < 3; ++round) {
        spit(path, version("even"));
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t child = spawn([&] {
            ::close(started[0]);
            for (int i = 1; i < 100000; ++i) {
                ini_write(path, "turn", i % 2 ? "odd, and longer" : "even");
                if (i == 1) ::close(started[1]);
            }
            return true;
        });
        ASSERT_GT(child, 0);
        ::close(started[1]);
        const bool running = wait_for_eof(started[0], std::chrono::seconds(30));
        ::close(started[0]);

        for (int i = 0; running && i < 100 * (round + 1); ++i)
            if (!complete.contains(slurp(path))) {
                ADD_FAILURE() << "torn read " << i << " in round " << round;
                break;
            }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(running) << "the writer never stored";
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
        EXPECT_TRUE(complete.contains(slurp(path))) << "torn after kill in round " << round;

        ini_write(path, "turn", "final");
        EXPECT_EQ(slurp(path), version("final"));
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
}

}  // namespace
}  // namespace kelmo
