// A cursor position report (ESC [ row ; column R) taken out of what a
// terminal sends, as a decoder of pushed bytes: everything else, and all
// after the first report, is the caller's keys, in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelmo {

struct CursorReport {
    int row = 0;
    int column = 0;
    bool operator==(const CursorReport &) const = default;
};

class CursorReportFilter {
public:
    struct Result {
        std::string keys;                   // bytes that are no report
        std::optional<CursorReport> report;  // the first report, when in what was pushed
    };

    // Bytes that may begin a report are held until the next push tells.
    Result push(std::string_view bytes);
    // What is held, given up as keys (the rest of a report never came).
    std::string flush();
    bool holding() const { return !held_.empty(); }

private:
    // Whether held_ followed by c may still become a report.
    bool continues(char c) const;

    std::string held_;
    bool answered_ = false;
};

}  // namespace kelmo
