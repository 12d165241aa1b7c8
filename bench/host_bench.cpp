// What the host's hot paths cost: polling for a key (modules poll by
// design), settings reads and writes, and screen output translation.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/link/fd_link.h"
#include "board/link/input_queue.h"
#include "board/charset.h"
#include "board/ini_store.h"

namespace kelmo {
namespace {

class Pipe {
public:
    Pipe()
    {
        if (pipe(fds_) != 0) std::abort();
    }
    ~Pipe()
    {
        close(fds_[0]);
        close(fds_[1]);
    }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }

private:
    int fds_[2];
};

// A poll with nothing waiting asks the link once without blocking.
void BM_PollNothingWaiting(benchmark::State &state)
{
    Pipe p;
    FdLink link(p.read_end(), p.write_end());
    InputQueue queue(link);
    for (auto _ : state) benchmark::DoNotOptimize(queue.poll());
}
BENCHMARK(BM_PollNothingWaiting);

// A poll with input queued costs no system call.
void BM_PollQueuedInput(benchmark::State &state)
{
    Pipe p;
    FdLink link(p.read_end(), p.write_end());
    InputQueue queue(link);
    const std::string keys(4000, 'k');
    for (auto _ : state) {
        state.PauseTiming();
        if (write(p.write_end(), keys.data(), keys.size()) < 0) std::abort();
        queue.pump(std::chrono::milliseconds(0));
        state.ResumeTiming();
        for (size_t i = 0; i < keys.size(); ++i) benchmark::DoNotOptimize(queue.poll());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_PollQueuedInput);

struct ChoicesFile {
    std::filesystem::path dir;
    std::string path;
    explicit ChoicesFile(int callers)
    {
        char pattern[] = "/tmp/kelmo-bench-XXXXXX";
        dir = mkdtemp(pattern);
        path = (dir / "KELMO!.INI").string();
        std::ofstream out(path);
        for (int i = 0; i < callers; ++i) out << "Caller " << i << "=1,0,1,0,1\n";
    }
    ~ChoicesFile() { std::filesystem::remove_all(dir); }
};

void BM_ReadChoiceLine(benchmark::State &state)
{
    const int callers = static_cast<int>(state.range(0));
    ChoicesFile file(callers);
    const std::string key = "caller " + std::to_string(callers / 2);
    for (auto _ : state) benchmark::DoNotOptimize(ini_read(file.path, key));
}
BENCHMARK(BM_ReadChoiceLine)->Arg(10)->Arg(1000)->Arg(10000);

void BM_StoreChoiceLine(benchmark::State &state)
{
    const int callers = static_cast<int>(state.range(0));
    ChoicesFile file(callers);
    const std::string key = "Caller " + std::to_string(callers / 2);
    // Alternating values, since storing an unchanged value writes nothing.
    bool flip = false;
    for (auto _ : state) {
        ini_write(file.path, key, flip ? "0,1,0,1,0" : "1,0,1,0,1");
        flip = !flip;
    }
}
BENCHMARK(BM_StoreChoiceLine)->Arg(10)->Arg(1000);

void BM_Cp437ToUtf8(benchmark::State &state)
{
    std::string screen;
    for (int i = 0; i < 4000; ++i) screen += static_cast<char>(i % 3 == 0 ? 0xDB : 'a' + i % 26);
    for (auto _ : state) benchmark::DoNotOptimize(cp437_to_utf8(screen));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(screen.size()));
}
BENCHMARK(BM_Cp437ToUtf8);

}  // namespace
}  // namespace kelmo
