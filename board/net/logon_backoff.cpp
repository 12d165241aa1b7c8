#include "board/net/logon_backoff.h"

#include <algorithm>

namespace kelmo {

std::chrono::seconds LogonBackoff::delay_for(int failures)
{
    const int over = failures - kFreeFailures;
    if (over < 0) return {};
    // 2 s << 8 is past the cap already; no need to shift further.
    return std::min<std::chrono::seconds>(kFirstDelay * (1 << std::min(over, 8)), kMaxDelay);
}

int LogonBackoff::failures_now(const Entry &e, Clock::time_point now)
{
    return e.failures > 0 && now - e.last < kForgetAfter ? e.failures : 0;
}

void LogonBackoff::failed(const std::string &address, Clock::time_point now)
{
    sweep(now);
    Entry &e = entries_[address];
    e.failures = failures_now(e, now) + 1;
    e.last = now;
    if (!e.tries.empty()) e.tries.pop_front();
}

std::chrono::seconds LogonBackoff::delay(const std::string &address, Clock::time_point now) const
{
    auto found = entries_.find(address);
    return found == entries_.end() ? std::chrono::seconds() : delay_for(failures_now(found->second, now));
}

std::optional<std::chrono::seconds> LogonBackoff::reserve_try(const std::string &address, Clock::time_point now)
{
    sweep(now);
    Entry &e = entries_[address];
    while (!e.tries.empty() && e.tries.front() + kTryLasts <= now) e.tries.pop_front();
    const auto wait = delay_for(failures_now(e, now) + static_cast<int>(e.tries.size()));
    const auto after = e.tries.empty() ? now : std::max(now, e.tries.back());
    const auto at = wait.count() > 0 ? after + wait : now;
    const auto left = std::chrono::ceil<std::chrono::seconds>(at - now);
    if (left > kMaxDelay) return std::nullopt;
    e.tries.push_back(at);
    return left;
}

void LogonBackoff::sweep(Clock::time_point now)
{
    if (now - last_sweep_ < std::chrono::minutes(1)) return;
    last_sweep_ = now;
    std::erase_if(entries_, [&](const auto &item) {
        const Entry &e = item.second;
        return failures_now(e, now) == 0 && (e.tries.empty() || e.tries.back() + kTryLasts <= now);
    });
}

}  // namespace kelmo
