// What the host's hot paths cost: polling for a key (modules poll by
// design) and screen output translation; the settings store has its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "board/link/fd_link.h"
#include "board/link/input_queue.h"
#include "board/charset.h"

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
