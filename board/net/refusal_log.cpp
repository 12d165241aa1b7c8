#include "board/net/refusal_log.h"

namespace kelmo {
namespace {

const char *const kWhy[] = {"all nodes busy",          "too many calls from one address",
                            "too many failed log-ons", "too many failed log-ons, no try within 5 minutes",
                            "address not trusted",     "no valid PROXY header",
                            "too many SSH connections logging on", "too many held after failed log-ons",
                            "no descriptors left"};
static_assert(std::size(kWhy) == static_cast<size_t>(Refusal::count_));

}  // namespace

std::string grouped(long n)
{
    std::string digits = std::to_string(n < 0 ? -n : n);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return n < 0 ? "-" + digits : digits;
}

std::string RefusalLog::count_line(size_t kind, long count)
{
    return "refused " + grouped(count) + (count == 1 ? " caller" : " callers") + " in 10 s: " +
           kWhy[kind];
}

std::optional<std::string> RefusalLog::refused(Refusal kind, std::string line, Clock::time_point now)
{
    const auto k = static_cast<size_t>(kind);
    Window &w = windows_[k];
    const bool over = w.open && now - w.start >= kWindow;
    if (w.open && !over) {
        ++w.count;
        return std::nullopt;
    }
    if (over && w.count > 0) {  // not said yet by due: say it now, and count this one
        std::string counted = count_line(k, w.count);
        w = {true, now, 1};
        return counted;
    }
    w = {true, now, 0};
    return line;
}

std::vector<std::string> RefusalLog::due(Clock::time_point now)
{
    std::vector<std::string> lines;
    for (size_t k = 0; k < windows_.size(); ++k) {
        Window &w = windows_[k];
        if (!w.open || now - w.start < kWindow) continue;
        if (w.count == 0) {
            w.open = false;
            continue;
        }
        lines.push_back(count_line(k, w.count));
        w = {true, now, 0};  // the count itself opens the next 10 s
    }
    return lines;
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::next_due() const
{
    std::optional<Clock::time_point> next;
    for (const Window &w : windows_)
        if (w.open && w.count > 0 && (!next || w.start + kWindow < *next)) next = w.start + kWindow;
    return next;
}

}  // namespace kelmo
