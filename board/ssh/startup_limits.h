// How many connections the SSH front holds that have not logged on yet: at
// most a few from one address, and beyond kFree in all new ones are dropped
// early with a probability rising to certainty at kFull (as an SSH
// server's MaxStartups does), so one address cannot take every slot and a
// flood from many costs a bounded amount.  Decides only; the random number
// is drawn by the caller.
#pragma once

#include <string>
#include <unordered_map>

namespace kelmo {

class StartupLimits {
public:
    static constexpr int kFree = 64;       // below this many, none is dropped early
    static constexpr int kFull = 256;      // at this many, every new one is
    static constexpr int kFirstRate = 30;  // percent dropped at kFree, rising to 100 at kFull

    // per_address: connections at once from one address before log-on; 0: no limit.
    explicit StartupLimits(int per_address) : per_address_(per_address) {}

    enum class Verdict { admitted, per_address, early_drop };

    // A connection from address ("" when not an IP address, never limited
    // per address); percent is a number from 0 to 99 drawn at random.
    // Admitted ones are counted until left.
    Verdict admit(const std::string &address, int percent);
    // An admitted connection has logged on or gone.
    void left(const std::string &address);

    int count() const { return total_; }

private:
    int per_address_;
    int total_ = 0;
    std::unordered_map<std::string, int> by_address_;
};

}  // namespace kelmo
