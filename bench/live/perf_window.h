// A running process's system calls, CPU time and writes, counted by perf
// stat over a window the bench opens and closes on command (perf's control
// fifo), so only what happens inside it is counted.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelmo::bench {

struct PerfEvent {
    std::string name;    // "raw_syscalls:sys_enter", "task-clock", ...
    std::string filter;  // a tracepoint filter such as "fd == 1", or empty
};

class PerfWindow {
public:
    // Attaches to pids (their counts added up) with counting stopped.
    PerfWindow(const std::vector<pid_t> &pids, const std::vector<PerfEvent> &events);
    ~PerfWindow();  // stops perf
    PerfWindow(const PerfWindow &) = delete;
    PerfWindow &operator=(const PerfWindow &) = delete;

    void open();   // counting from now
    void close();  // until now
    // Ends perf and gives one count per event, in order (task-clock in ms).
    std::vector<double> counts();

    // Whether perf stat can count system calls here.
    static bool available();

private:
    void command(const char *what);

    std::string dir_;
    pid_t perf_ = -1;
    int ctl_ = -1;
    int ack_ = -1;
    size_t events_ = 0;
};

}  // namespace kelmo::bench
