/*
 * Counts connections still logging on, in total and by address; each admitted one must be matched
 * by one left.
 */
#include "board/ssh/startup_limits.h"

namespace kelmo {

StartupLimits::Verdict StartupLimits::admit(const std::string &address, int percent)
{
    if (per_address_ > 0 && !address.empty()) {
        const auto found = by_address_.find(address);
        if (found != by_address_.end() && found->second >= per_address_) return Verdict::per_address;
    }
    if (total_ >= kFull) return Verdict::early_drop;
    if (total_ >= kFree) {
        // With 160 counted, the rate is 30 + 70 * 96 / 192 = 65, so draws 0 to 64 are dropped.
        const int rate = kFirstRate + (100 - kFirstRate) * (total_ - kFree) / (kFull - kFree);
        if (percent < rate) return Verdict::early_drop;
    }
    ++total_;
    ++by_address_[address];
    return Verdict::admitted;
}

void StartupLimits::left(const std::string &address)
{
    const auto found = by_address_.find(address);
    if (found == by_address_.end()) return;
    --total_;
    if (--found->second == 0) by_address_.erase(found);
}

}  // namespace kelmo
