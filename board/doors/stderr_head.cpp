/*
 * Bytes gather in a partial line that carries over from one push to the next, and each newline
 * moves a non-blank one into the kept list beside its cut mark. Once kLines lines are kept,
 * further bytes only decide whether more was written. Reading adds an unended last line without
 * changing the state.
 */
#include "board/doors/stderr_head.h"

#include "board/quoted.h"

namespace kelmo {
namespace {

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

void StderrHead::push(std::string_view bytes)
{
    total_ += bytes.size();
    for (char c : bytes) {
        if (done_.size() >= kLines) {
            // A tab counts as more here, though blank() would pass it over.
            more_ = more_ || (c != '\n' && c != '\r' && c != ' ');
            continue;
        }
        if (c != '\n') {
            if (partial_.size() < kLineBytes) partial_ += c;
            else partial_cut_ = true;
            continue;
        }
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        if (!blank(partial_)) {
            done_.push_back(partial_);
            cut_.push_back(partial_cut_);
        }
        partial_.clear();
        partial_cut_ = false;
    }
}

std::vector<std::string> StderrHead::lines() const
{
    std::vector<std::string> out = done_;
    if (out.size() < kLines && !blank(partial_)) out.push_back(partial_);
    return out;
}

std::string StderrHead::quoted() const
{
    std::string text;
    const std::vector<std::string> kept = lines();
    for (size_t i = 0; i < kept.size(); ++i) {
        // An index past cut_ can only be the unended line, whose mark is still in partial_cut_.
        const bool cut = i < cut_.size() ? cut_[i] : partial_cut_;
        std::string line = kept[i];
        if (line.ends_with('\r')) line.pop_back();
        text += (i > 0 ? ", " : "") + in_quotes(line) + (cut ? "..." : "");
    }
    return more_ ? text + " (and more)" : text;
}

}  // namespace kelmo
