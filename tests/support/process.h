// Runs a program for a test: feeds it input, collects what it writes, and
// gives up at a deadline instead of hanging the suite.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kelmo::test {

struct ProcessResult {
    int exit_status = -1;  // -1 when killed at the deadline or by a signal
    std::string out;
    std::string err;
};

// Runs argv[0] with argv; stdin gets input and is then closed.
ProcessResult run_process(const std::vector<std::string> &argv, const std::string &input = "",
                          std::chrono::seconds deadline = std::chrono::seconds(30));

// argv as a command that file permissions hold for: as root, run through
// util-linux's setpriv without the capabilities that let root read and
// write any file; otherwise as it is.
std::vector<std::string> bound_by_permissions(std::vector<std::string> argv);

// A fresh temporary directory, removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;
    // Whether the file comes to hold what within limit (a process writes it).
    bool wait_for(const std::string &name, const std::string &what,
                  std::chrono::seconds limit = std::chrono::seconds(20)) const;
    bool exists(const std::string &name) const;

private:
    std::string path_;
};

// A fresh copy of the bundled sample board in dir.
void copy_sample_board(const TempDir &dir);

// The events of an activity log, date, time, node and caller taken off;
// each line must start with a stamp and node_and_caller, a regular
// expression such as R"(node 1 "Ann Smith")" (by default any node, with a
// caller or none).
std::vector<std::string> log_events(const std::string &log,
                                    const std::string &node_and_caller = R"(node \d+(?: "[^"]*")?)");

}  // namespace kelmo::test
