// What the settings store costs at scale, each figure beside the floor or
// peer it is held against, all measured in one run:
//   reading one caller's line: ini_read / a plain scan / inih
//   storing one caller's line: ini_write / write-temp, fsync, rename, fsync
//   dir, taking turns
//   the editor's ~38 reads of its kit file: cached / a plain scan each time
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#ifdef KELMO_HAVE_INIH
#include <ini.h>
#endif

#include "board/ini_store.h"

namespace kelmo {
namespace {

[[noreturn]] void die(const char *what)
{
    std::perror(what);
    std::abort();
}

struct ScratchDir {
    std::filesystem::path dir;
    ScratchDir()
    {
        // /var/tmp rather than /tmp, which may be a tmpfs: fsync has to
        // reach a disk.
        char pattern[] = "/var/tmp/kelmo-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) die("mkdtemp");
        dir = pattern;
    }
    ~ScratchDir() { std::filesystem::remove_all(dir); }
    std::string file(const char *name) const { return (dir / name).string(); }
};

std::string caller_line(int i, std::string_view choices)
{
    return "Caller " + std::to_string(i) + "=" + std::string(choices) + "\n";
}

// KELMO!.INI with one line per caller.
struct ChoicesFile : ScratchDir {
    std::string path = file("KELMO!.INI");
    explicit ChoicesFile(int callers)
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < callers; ++i) out << caller_line(i, "1,0,1,0,1");
    }
};

// state.range(1): 0 reads the middle caller, 1 the last one (a full scan).
std::string wanted_caller(const benchmark::State &state)
{
    const auto callers = static_cast<int>(state.range(0));
    return "caller " + std::to_string(state.range(1) == 0 ? callers / 2 : callers - 1);
}

void ScaleArgs(benchmark::internal::Benchmark *b)
{
    for (const int callers : {1'000, 10'000, 100'000})
        for (const int where : {0, 1}) b->Args({callers, where});
    b->ArgNames({"callers", "last"})->Unit(benchmark::kMicrosecond);
}

// The floor for reading one line: the whole file read into one buffer,
// lines found with memchr, the key compared in place without regard to
// case, nothing decoded or allocated per line.
std::string plain_scan(const std::string &path, std::string_view key)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open");
    struct stat st {};
    if (::fstat(fd, &st) != 0) die("fstat");
    const auto size = static_cast<size_t>(st.st_size);
    std::unique_ptr<char[]> bytes(new char[size]);
    size_t filled = 0;
    while (filled < size) {
        const ssize_t n = ::read(fd, bytes.get() + filled, size - filled);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    ::close(fd);
    const char *p = bytes.get();
    const char *const end = p + filled;
    while (p < end) {
        const auto *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *line_end = lf != nullptr ? lf : end;
        if (static_cast<size_t>(line_end - p) > key.size() && p[key.size()] == '=' &&
            ::strncasecmp(p, key.data(), key.size()) == 0)
            return std::string(p + key.size() + 1, line_end);
        p = line_end + 1;
    }
    return {};
}

void BM_ReadCaller(benchmark::State &state)
{
    const ChoicesFile file(static_cast<int>(state.range(0)));
    const std::string key = wanted_caller(state);
    if (ini_read(file.path, key) != "1,0,1,0,1") die("ini_read");
    for (auto _ : state) benchmark::DoNotOptimize(ini_read(file.path, key));
}
BENCHMARK(BM_ReadCaller)->Apply(ScaleArgs);

void BM_ReadCallerPlainScan(benchmark::State &state)
{
    const ChoicesFile file(static_cast<int>(state.range(0)));
    const std::string key = wanted_caller(state);
    if (plain_scan(file.path, key) != "1,0,1,0,1") die("plain_scan");
    for (auto _ : state) benchmark::DoNotOptimize(plain_scan(file.path, key));
}
BENCHMARK(BM_ReadCallerPlainScan)->Apply(ScaleArgs);

#ifdef KELMO_HAVE_INIH
struct InihQuery {
    const char *key;
    std::string value;
    bool found = false;
};

// inih reads every line and cannot be stopped early; the first match wins.
int inih_pick(void *user, const char *, const char *name, const char *value)
{
    auto *query = static_cast<InihQuery *>(user);
    if (!query->found && ::strcasecmp(name, query->key) == 0) {
        query->value = value;
        query->found = true;
    }
    return 1;
}

std::string inih_read(const std::string &path, const std::string &key)
{
    InihQuery query{key.c_str(), {}};
    if (::ini_parse(path.c_str(), inih_pick, &query) < 0) die("ini_parse");
    return query.value;
}

void BM_ReadCallerInih(benchmark::State &state)
{
    const ChoicesFile file(static_cast<int>(state.range(0)));
    const std::string key = wanted_caller(state);
    if (inih_read(file.path, key) != "1,0,1,0,1") die("inih_read");
    for (auto _ : state) benchmark::DoNotOptimize(inih_read(file.path, key));
}
BENCHMARK(BM_ReadCallerInih)->Apply(ScaleArgs);
#endif

// The resident set's peak since the last reset, and its current size.
long status_kib(const char *field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// How far the resident set rose above where it stood during one call.
template <typename F>
double peak_growth_bytes(F &&call)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    call();
    return static_cast<double>(status_kib("VmHWM:") - before) * 1024;
}

void StoreArgs(benchmark::internal::Benchmark *b)
{
    for (const int callers : {1'000, 10'000, 100'000}) b->Arg(callers);
    b->ArgName("callers")->Unit(benchmark::kMillisecond);
}

// Alternating values, since storing an unchanged value writes nothing.
const char *const kChoices[2] = {"0,1,0,1,0", "1,0,1,0,1"};

void write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) die("write");
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// The floor for storing: the new file's bytes, ready in memory, written to
// a temporary file, synced, renamed over the old one, the directory synced.
void store_floor(const std::string &path, std::string_view bytes)
{
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("open");
    write_all(fd, bytes);
    if (::fsync(fd) != 0 || ::close(fd) != 0) die("fsync");
    if (::rename(tmp.c_str(), path.c_str()) != 0) die("rename");
    const int dir = ::open(std::filesystem::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || ::fsync(dir) != 0) die("fsync dir");
    ::close(dir);
}

// ini_write and the floor take turns, each on its own copy of the same
// file in one directory, so both meet the disk as it is at that moment:
// the figure is their ratio.  Who goes first alternates.
void BM_StoreAgainstFloor(benchmark::State &state)
{
    const auto callers = static_cast<int>(state.range(0));
    const ChoicesFile file(callers);
    const std::string floor_path = file.file("FLOOR.INI");
    std::filesystem::copy_file(file.path, floor_path);
    const std::string key = "Caller " + std::to_string(callers / 2);
    std::string versions[2];
    for (int v = 0; v < 2; ++v)
        for (int i = 0; i < callers; ++i)
            versions[v] += caller_line(i, i == callers / 2 ? kChoices[v] : "1,0,1,0,1");

    state.counters["file_bytes"] = static_cast<double>(versions[0].size());
    state.counters["peak_rss_growth"] = peak_growth_bytes([&] { ini_write(file.path, key, kChoices[0]); });
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, floor{};
    int turn = 1;  // the measured store above left kChoices[0]
    for (auto _ : state) {
        const int v = turn % 2;
        const auto start = Clock::now();
        if (turn / 2 % 2 == 0) {
            ini_write(file.path, key, kChoices[v]);
            const auto between = Clock::now();
            store_floor(floor_path, versions[v]);
            ours += between - start;
            floor += Clock::now() - between;
        } else {
            store_floor(floor_path, versions[v]);
            const auto between = Clock::now();
            ini_write(file.path, key, kChoices[v]);
            floor += between - start;
            ours += Clock::now() - between;
        }
        ++turn;
    }
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    state.counters["ini_write_ms"] = benchmark::Counter(ms(ours), benchmark::Counter::kAvgIterations);
    state.counters["floor_ms"] = benchmark::Counter(ms(floor), benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = ms(ours) / ms(floor);
}
BENCHMARK(BM_StoreAgainstFloor)->Apply(StoreArgs);

// ZUL!KIT.INI: colours, texts and item lines, read key by key at each
// start of the editor.
struct KitFile : ScratchDir {
    std::string path = file("ZUL!KIT.INI");
    std::vector<std::string> keys;
    KitFile()
    {
        std::ofstream out(path, std::ios::binary);
        out << "; the kit's own settings\r\n";
        for (int i = 0; i < 38; ++i) {
            keys.push_back("Setting" + std::to_string(i));
            out << keys.back() << "=value of setting " << i << ", padded a little\r\n";
        }
    }
};

// The cache takes the kit file at once here, as it takes a kit file the
// sysop edited more than kIniCacheSettle ago.
void BM_ReadKit38Keys(benchmark::State &state)
{
    const KitFile kit;
    ini_set_cache_settle(std::chrono::milliseconds(0));
    for (auto _ : state)
        for (const std::string &key : kit.keys) benchmark::DoNotOptimize(ini_read(kit.path, key));
    ini_set_cache_settle(kIniCacheSettle);
}
BENCHMARK(BM_ReadKit38Keys)->Unit(benchmark::kMicrosecond);

// The same with the cache kept out: an open and a scan for every key.
void BM_ReadKit38KeysUncached(benchmark::State &state)
{
    const KitFile kit;
    ini_set_cache_settle(std::chrono::hours(1));
    for (auto _ : state)
        for (const std::string &key : kit.keys) benchmark::DoNotOptimize(ini_read(kit.path, key));
    ini_set_cache_settle(kIniCacheSettle);
}
BENCHMARK(BM_ReadKit38KeysUncached)->Unit(benchmark::kMicrosecond);

void BM_ReadKit38KeysPlainScan(benchmark::State &state)
{
    const KitFile kit;
    for (auto _ : state)
        for (const std::string &key : kit.keys) benchmark::DoNotOptimize(plain_scan(kit.path, key));
}
BENCHMARK(BM_ReadKit38KeysPlainScan)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelmo
