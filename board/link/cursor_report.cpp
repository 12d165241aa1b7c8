#include "board/link/cursor_report.h"

#include <cstdlib>

namespace kelmo {
namespace {

constexpr std::size_t kMaxDigits = 5;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The number of digits at the end of s.
std::size_t trailing_digits(std::string_view s)
{
    std::size_t n = 0;
    while (n < s.size() && digit(s[s.size() - 1 - n])) ++n;
    return n;
}

}  // namespace

bool CursorReportFilter::continues(char c) const
{
    if (held_.empty()) return c == '\x1b';
    if (held_.size() == 1) return c == '[';
    const std::string_view body = std::string_view(held_).substr(2);
    const auto semicolon = body.find(';');
    const std::size_t digits = trailing_digits(body);
    if (digit(c)) return digits < kMaxDigits;
    if (c == ';') return semicolon == std::string_view::npos && digits > 0;
    return c == 'R' && semicolon != std::string_view::npos && digits > 0;
}

CursorReportFilter::Result CursorReportFilter::push(std::string_view bytes)
{
    Result out;
    for (char c : bytes) {
        if (answered_ || !continues(c)) {
            // Not a report after all: what was held is keys, and c starts
            // afresh.
            out.keys += held_;
            held_.clear();
            if (!answered_ && c == '\x1b') {
                held_ = c;
            } else {
                out.keys += c;
            }
            continue;
        }
        if (c != 'R') {
            held_ += c;
            continue;
        }
        const std::string_view body = std::string_view(held_).substr(2);
        const auto semicolon = body.find(';');
        out.report = CursorReport{std::atoi(std::string(body.substr(0, semicolon)).c_str()),
                                  std::atoi(std::string(body.substr(semicolon + 1)).c_str())};
        answered_ = true;
        held_.clear();
    }
    return out;
}

std::string CursorReportFilter::flush()
{
    std::string held;
    held.swap(held_);
    return held;
}

}  // namespace kelmo
