#include "board/net/logon_backoff.h"

#include <algorithm>

namespace kelmo {

void LogonBackoff::failed(const std::string &address, Clock::time_point now)
{
    sweep(now);
    Entry &e = entries_[address];
    if (e.failures > 0 && now - e.last >= kForgetAfter) e.failures = 0;
    ++e.failures;
    e.last = now;
}

std::chrono::seconds LogonBackoff::delay(const std::string &address, Clock::time_point now) const
{
    auto found = entries_.find(address);
    if (found == entries_.end() || now - found->second.last >= kForgetAfter) return {};
    const int over = found->second.failures - kFreeFailures;
    if (over < 0) return {};
    // 2 s << 8 is past the cap already; no need to shift further.
    return std::min<std::chrono::seconds>(kFirstDelay * (1 << std::min(over, 8)), kMaxDelay);
}

void LogonBackoff::sweep(Clock::time_point now)
{
    if (now - last_sweep_ < std::chrono::minutes(1)) return;
    last_sweep_ = now;
    std::erase_if(entries_, [&](const auto &item) { return now - item.second.last >= kForgetAfter; });
}

}  // namespace kelmo
