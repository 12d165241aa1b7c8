// The settings store on large and malformed files: junk read without harm
// and as the rules say, lines across read chunks, the memory a store of a
// large file takes, and the cache of small files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "board/ini_store.h"
#include "tests/ini/ini_test_support.h"

namespace kelmo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using test::in_child;
using test::slurp;
using test::spit;

using IniScale = test::ScratchDir;

const std::string kBom = "\xEF\xBB\xBF";

std::string lower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The reading rules the long way round, for comparison: every line split
// off, every key decoded and lower-cased, the first of each key kept.
std::map<std::string, IniEntry> reference_entries(const std::string &text)
{
    std::map<std::string, IniEntry> entries;
    size_t pos = text.starts_with(kBom) ? kBom.size() : 0;
    while (pos < text.size()) {
        const size_t lf = text.find('\n', pos);
        const size_t next = lf == std::string::npos ? text.size() : lf + 1;
        size_t end = lf == std::string::npos ? text.size() : lf;
        if (end > pos && text[end - 1] == '\r') --end;
        const std::string_view line(text.data() + pos, end - pos);
        const size_t eq = line.find('=');
        const size_t first = line.find_first_not_of(" \t");
        if (eq != std::string_view::npos && std::string_view(";#[").find(line[first]) == std::string_view::npos) {
            IniEntry entry{ini_decode_key(line.substr(0, eq)), std::string(line.substr(eq + 1))};
            entries.try_emplace(lower(entry.key), entry);
        }
        pos = next;
    }
    return entries;
}

// Every key of text, and a few it lacks, found in the file as the
// reference finds them in text.
void expect_reads_as_reference(const std::string &path, const std::string &text, const std::string &what)
{
    const auto entries = reference_entries(text);
    std::vector<std::string> keys = {"absent", "", "A", "%41", " a", "a ", "="};
    for (const auto &[folded, entry] : entries) keys.push_back(entry.key);
    for (const std::string &key : keys) {
        const auto it = entries.find(lower(key));
        const auto found = ini_find(path, key);
        ASSERT_EQ(found.has_value(), it != entries.end()) << what << ", key " << testing::PrintToString(key);
        if (!found) continue;
        ASSERT_EQ(found->key, it->second.key) << what;
        ASSERT_EQ(found->value, it->second.value) << what << ", key " << testing::PrintToString(key);
        ASSERT_EQ(ini_read(path, key), it->second.value) << what;
    }
}

std::string random_bytes(size_t size, std::string_view alphabet, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = alphabet.empty() ? static_cast<char>(random() & 0xFF) : alphabet[random() % alphabet.size()];
    return bytes;
}

// Lets the cache take files as soon as they are read, for one test.
class CacheSettle {
public:
    explicit CacheSettle(std::chrono::milliseconds settle) { ini_set_cache_settle(settle); }
    ~CacheSettle() { ini_set_cache_settle(kIniCacheSettle); }
};

// Junk in a settings file reads as the rules say, both from a scan and from
// the cache of small files, and a store into it keeps every byte.
TEST_F(IniScale, JunkReadsByTheRulesAndStoresKeepIt)
{
    const std::string dense = "ab=%;# \t\r\n4AF[";
    struct Case { std::string what, text; };
    const std::vector<Case> cases = {
        {"random bytes", random_bytes(64 * 1024, "", 1)},
        {"a few random bytes", random_bytes(6000, "", 2)},
        {"bytes that matter to the rules", random_bytes(64 * 1024, dense, 3)},
        {"a few of them", random_bytes(8000, dense, 4)},
        {"NUL bytes", "a=1\0b\n\0=x\n\0\0\n%00=nul\nb\0=2\r\n"s},
        {"a 1 MB line before a key", std::string(1 << 20, 'x') + "\nkey=after\n"},
        {"a 1 MB value", "big=" + std::string(1 << 20, 'v') + "\r\nnext=1\r\n"},
        {"a 1 MB key", std::string(1 << 20, 'k') + "=long\nk=short"},
        {"carriage returns only", "\r\r\r=\r\ra=1\r"},
        {"a mark and nothing else", kBom},
        {"equals signs", "====\n=\n = = \n"},
    };
    const std::string path = file("junk.ini");
    for (const Case &c : cases) {
        spit(path, c.text);
        expect_reads_as_reference(path, c.text, c.what + ", scanned");
        {
            const CacheSettle at_once(0ms);
            expect_reads_as_reference(path, c.text, c.what + ", cached where small");
        }

        ini_write(path, "zz new key", "v");
        const std::string stored = slurp(path);
        EXPECT_TRUE(stored.starts_with(c.text)) << c.what;
        auto entries = reference_entries(stored);
        EXPECT_EQ(entries.at("zz new key").value, "v") << c.what;
        entries.erase("zz new key");
        EXPECT_EQ(entries.size(), reference_entries(c.text).size()) << c.what;
        expect_reads_as_reference(path, stored, c.what + ", stored into");
        EXPECT_TRUE(ini_remove(path, "zz new key")) << c.what;
        EXPECT_EQ(ini_read(path, "zz new key"), "") << c.what;
    }
}

// A filler line of every length around the 64 KiB a read takes, so the
// end of a read falls in turn on each byte of the lines after it (a CR
// and its LF apart, a key and its '=' apart).
TEST_F(IniScale, LinesAcrossReadChunksReadAndStoreIntact)
{
    const std::string path = file("KELMO!.INI");
    const std::string keys = "Ann=1\r\nBob Smith=22\r\n Cy = 3 \r\n";
    for (size_t filler = 65536 - keys.size() - 4; filler <= 65536 + 2; ++filler) {
        const std::string head = "; " + std::string(filler - 4, 'f') + "\r\n";
        const std::string text = head + keys + "Last=4";
        spit(path, text);
        ASSERT_EQ(ini_read(path, "ann"), "1") << filler;
        ASSERT_EQ(ini_read(path, "bob smith"), "22") << filler;
        ASSERT_EQ(ini_read(path, "cy"), " 3 ") << filler;
        ASSERT_EQ(ini_read(path, "last"), "4") << filler;

        ini_write(path, "Bob Smith", "0");
        ini_write(path, "New", "5");
        ASSERT_TRUE(ini_remove(path, "ANN"));
        ASSERT_EQ(slurp(path), head + "Bob Smith=0\r\n Cy = 3 \r\nLast=4\r\nNew=5\r\n") << filler;
    }
}

long status_kib(const char *field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// How far this process's resident set rose above where it stood during call.
long peak_growth_kib(const std::function<void()> &call)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    call();
    return status_kib("VmHWM:") - before;
}

// The file streams through in chunks: a store or a read of a 16 MB file
// holds a small part of it, whatever its size.
TEST_F(IniScale, StoreAndReadOfALargeFileHoldLittleMemory)
{
    if (!std::ofstream("/proc/self/clear_refs")) GTEST_SKIP() << "peak memory cannot be reset here";
    const std::string path = file("KELMO!.INI");
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 700'000; ++i) out << "Caller " << i << "=1,0,1,0,1\n";
    }
    const long file_kib = static_cast<long>(fs::file_size(path) / 1024);
    ASSERT_GT(file_kib, 15 * 1024);
    constexpr long kAllowedKib = 4 * 1024;
    struct Case { std::string what; std::function<void()> call; };
    const std::vector<Case> cases = {
        {"storing the middle caller", [&] { ini_write(path, "Caller 350000", "0,1,0,1,0"); }},
        {"adding a caller", [&] { ini_write(path, "Caller 700000", "1,1,1,1,1"); }},
        {"removing the first caller", [&] { ini_remove(path, "Caller 0"); }},
        {"reading the last caller", [&] { ini_read(path, "caller 699999"); }},
    };
    // Each in a child of its own, so no memory freed by one is at hand for
    // the next to grow into unseen.
    for (const Case &c : cases) {
        const std::string failure = in_child(60s, [&]() -> std::string {
            const long growth = peak_growth_kib(c.call);
            return growth < kAllowedKib ? "" : "grew by " + std::to_string(growth) + " KiB";
        });
        EXPECT_EQ(failure, "") << c.what << " of a " << file_kib << " KiB file";
    }
    EXPECT_EQ(ini_read(path, "caller 350000"), "0,1,0,1,0");
    EXPECT_EQ(ini_read(path, "caller 700000"), "1,1,1,1,1");
    EXPECT_EQ(ini_read(path, "caller 0"), "");
}

// The editor's kit file, read key by key.
class KitFile : public IniScale {
protected:
    void SetUp() override
    {
        IniScale::SetUp();
        path_ = file("ZUL!KIT.INI");
        text_ = "; colours and texts\r\n";
        for (int i = 0; i < 38; ++i) {
            keys_.push_back("Key" + std::to_string(i));
            text_ += keys_.back() + "=" + value(static_cast<size_t>(i)) + "\r\n";
        }
        spit(path_, text_);
    }

    static std::string value(size_t i) { return "value " + std::to_string(i); }

    // text_ with key i's value replaced.
    std::string with(size_t i, const std::string &v) const
    {
        std::string changed = text_;
        const std::string line = keys_[i] + "=" + value(i);
        return changed.replace(changed.find(line), line.size(), keys_[i] + "=" + v);
    }

    std::string read_all() const
    {
        for (size_t i = 0; i < keys_.size(); ++i)
            if (ini_read(path_, keys_[i]) != value(i)) return "wrong value for " + keys_[i];
        return "";
    }

    std::string path_;
    std::string text_;
    std::vector<std::string> keys_;
};

// A file is cached only once left alone for a while, so an edit of the same
// size right after a read (within one tick of a coarse file system clock)
// is still seen.
TEST_F(KitFile, FreshlyChangedFileIsReadAfreshEachTime)
{
    for (int round = 0; round < 20; ++round) {
        spit(path_, text_);
        ASSERT_EQ(read_all(), "") << round;
        spit(path_, with(7, "VALUE 7"));
        ASSERT_EQ(ini_read(path_, "key7"), "VALUE 7") << round;
    }
}

TEST_F(KitFile, LeftAloneItIsParsedOnceAndEveryChangeIsSeen)
{
    const CacheSettle at_once(0ms);
    ASSERT_EQ(read_all(), "");

    // With no descriptor left to open the file with, it is still read.
    spit(file("other.ini"), "a=1\n");
    EXPECT_EQ(in_child(10s, [&]() -> std::string {
        const int lowest = ::open("/dev/null", O_RDONLY);
        ::close(lowest);
        const rlimit none{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) return "no limit";
        if (auto wrong = read_all(); !wrong.empty()) return wrong;
        try {
            ini_read(file("other.ini"), "a");
            return "the limit does not hold";
        } catch (const IniError &) {
        }
        return "";
    }), "");

    struct Change { std::string what; std::function<void()> make; size_t key; std::string now; };
    const std::vector<Change> changes = {
        {"an edit in place", [&] { spit(path_, with(7, "longer value 7")); }, 7, "longer value 7"},
        {"a store by another process",
         [&] { ASSERT_EQ(in_child(10s, [&] { ini_write(path_, "key8", "stored"); return ""s; }), ""); },
         8, "stored"},
        {"a file of the same size renamed over it",
         [&] {
             spit(path_ + ".new", with(9, "VALUE 9"));
             fs::rename(path_ + ".new", path_);
         },
         9, "VALUE 9"},
        {"its removal", [&] { fs::remove(path_); }, 1, ""},
    };
    for (const Change &c : changes) {
        spit(path_ + ".new", text_);
        fs::rename(path_ + ".new", path_);
        ASSERT_EQ(read_all(), "") << c.what;
        c.make();
        EXPECT_EQ(ini_read(path_, keys_[c.key]), c.now) << c.what;
    }

    ::mkfifo(path_.c_str(), 0644);
    EXPECT_EQ(in_child(10s, [&]() -> std::string {
        try {
            ini_read(path_, keys_[0]);
            return "a FIFO read as the file it replaced";
        } catch (const IniError &) {
        }
        return "";
    }), "");
}

// In a read round (a module's run) the file is checked at its first read
// only: an edit meanwhile waits for the next round, while a store by this
// process is read back at once.
TEST_F(KitFile, ARoundChecksTheFileOnceAndTheNextRoundSeesEveryChange)
{
    const CacheSettle at_once(0ms);
    {
        const IniReadRound round;
        ASSERT_EQ(read_all(), "");
        spit(path_, with(7, "longer value 7"));
        EXPECT_EQ(ini_read(path_, "key7"), value(7)) << "an edit within the round";
        ini_write(path_, "key8", "stored");
        EXPECT_EQ(ini_read(path_, "key8"), "stored") << "a store by this process";
        EXPECT_EQ(ini_read(path_, "key7"), "longer value 7") << "read afresh after the store";
        spit(path_, with(7, "inner"));
        {
            const IniReadRound inner;
            EXPECT_EQ(ini_read(path_, "key7"), "inner") << "a nested round checks again";
        }
        spit(path_, with(7, "outer"));
        EXPECT_EQ(ini_read(path_, "key7"), "outer") << "and so does the round around it, after it";
        EXPECT_EQ(ini_read(path_, "key8"), value(8));
    }
    {
        const IniReadRound next;
        fs::remove(path_);
        EXPECT_EQ(ini_read(path_, "key7"), "") << "removed before the next round";
    }
    spit(path_, text_);
    EXPECT_EQ(read_all(), "") << "outside rounds";
    spit(path_, with(3, "VALUE 3"));
    EXPECT_EQ(ini_read(path_, "key3"), "VALUE 3") << "outside rounds";
}

}  // namespace
}  // namespace kelmo
