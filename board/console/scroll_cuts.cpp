#include "board/console/scroll_cuts.h"

#include <algorithm>

namespace kelmo {
namespace {

constexpr size_t kMostPen = 256;     // SGRs kept since a reset before the pen counts as lost
constexpr size_t kMostParams = 32;   // a longer CSI is not one this follows
constexpr size_t kMostMarks = 4096;  // cuts waiting, whoever forgets to drop them
constexpr int kMostNumber = 9999;

// The CSI's numbers when it holds only digits and ';' (empty for 0).
bool numbers(const std::string &params, int (&out)[2])
{
    out[0] = out[1] = 0;
    int n = 0;
    for (char c : params) {
        if (c == ';') {
            if (++n > 1) return true;  // later ones change nothing here
        } else if (c >= '0' && c <= '9') {
            out[n] = out[n] * 10 + (c - '0');
            if (out[n] > kMostNumber) return false;
        } else {
            return false;
        }
    }
    return true;
}

// An SGR whose first parameter is 0 (or left out) sets the whole pen.
bool resets_pen(const std::string &params)
{
    for (char c : params) {
        if (c == ';') return true;
        if (c != '0') return false;
    }
    return true;
}

}  // namespace

ScrollCuts::ScrollCuts(int columns, int rows, size_t spacing)
    : columns_(columns), rows_(rows), spacing_(spacing)
{
}

void ScrollCuts::push(std::string_view bytes)
{
    const uint64_t start = offset_;
    const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (size_t i = 0; i < bytes.size() && cutting_; ++i) {
        if (parse_ == Parse::text && glyph(at(i))) {
            size_t end = i + 1;
            while (end < bytes.size() && glyph(at(end))) ++end;
            if (known_) glyphs(end - i);
            i = end - 1;
            continue;
        }
        offset_ = start + i + 1;  // a cut marked now falls after this byte
        switch (parse_) {
        case Parse::text:
            if (at(i) == 0x1B) parse_ = Parse::escape;
            else control(at(i));
            break;
        case Parse::escape:
            if (at(i) != '[') {
                stop();
                break;
            }
            parse_ = Parse::csi;
            params_.clear();
            intermediate_ = marked_ = false;
            break;
        case Parse::csi:
            csi(at(i));
            break;
        }
    }
    offset_ = start + bytes.size();
}

void ScrollCuts::csi(unsigned char byte)
{
    if (byte >= 0x30 && byte <= 0x3F && params_.size() < kMostParams) {
        if (byte >= 0x3C) marked_ = true;
        params_ += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte <= 0x2F) {
        intermediate_ = true;
    } else if (byte >= 0x40 && byte <= 0x7E) {
        parse_ = Parse::text;
        sequence(byte);
    } else {
        stop();  // controls inside a sequence, or one too long
    }
}

// count glyphs drawn from the cursor, wrapping at the last column.
void ScrollCuts::glyphs(size_t count)
{
    if (wrap_next_) {
        wrap_next_ = false;
        column_ = 0;
        line_feed(1);
    }
    const size_t room = size_t(columns_ - column_);  // up to the last column
    if (count < room) {
        column_ += int(count);
        return;
    }
    count -= room;
    if (count > 0) {
        // Each later row starts with a wrap.
        const size_t wraps = (count + columns_ - 1) / columns_;
        line_feed(wraps);
        count -= (wraps - 1) * columns_;
    }
    wrap_next_ = count == 0 || count == size_t(columns_);
    column_ = wrap_next_ ? columns_ - 1 : int(count);
}

void ScrollCuts::line_feed(size_t lines)
{
    const size_t below = size_t(rows_ - 1 - row_);
    if (lines <= below) {
        row_ += int(lines);
        return;
    }
    scrolls_ += lines - below;
    row_ = rows_ - 1;
}

void ScrollCuts::control(unsigned char byte)
{
    switch (byte) {
    case '\r':
        column_ = 0;
        wrap_next_ = false;
        mark();
        break;
    case '\n':
        if (!known_) break;
        // Only a move ends a pending wrap: at the bottom the cursor stays.
        if (row_ < rows_ - 1) wrap_next_ = false;
        line_feed(1);
        mark();
        break;
    case 0x0E:  // shifts to another character set
    case 0x0F:
        stop();
        break;
    default:  // tabs, backspace, bells: the cursor may move, nothing else
        known_ = false;
        break;
    }
}

void ScrollCuts::sequence(unsigned char final)
{
    if (intermediate_) return stop();
    if (marked_) {
        if (params_ == "?25" && (final == 'h' || final == 'l')) shown_ = static_cast<char>(final);
        else if (!(params_ == "?7" && final == 'h')) stop();  // wrapping on, as it is
        return;
    }
    int n[2];
    switch (final) {
    case 'm':
        if (resets_pen(params_)) {
            pen_.clear();
            pen_known_ = true;
        }
        if (pen_known_) {
            pen_.append("\x1b[").append(params_) += 'm';
            pen_known_ = pen_.size() <= kMostPen;
        }
        break;
    case 'H':
    case 'f':
        if (!numbers(params_, n)) {
            known_ = false;
            break;
        }
        row_ = std::clamp(n[0], 1, rows_) - 1;
        column_ = std::clamp(n[1], 1, columns_) - 1;
        wrap_next_ = false;
        known_ = true;
        mark();
        break;
    case 'J':
        if (params_ == "2") scrolls_ += rows_;  // all of it erased
        known_ = false;
        break;
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': case 'd':
    case 'K': case 'X': case '@': case 'P':
        known_ = false;  // moved or erased in place: no line comes or goes
        break;
    default:
        stop();
        break;
    }
}

void ScrollCuts::mark()
{
    if (!known_ || wrap_next_ || !pen_known_) return;
    if (!marks_.empty() && offset_ - marks_.back().at < spacing_) return;
    if (marks_.size() == kMostMarks) marks_.pop_front();
    marks_.push_back({offset_, scrolls_, row_, column_, pen_, shown_});
}

std::optional<ScrollCuts::Cut> ScrollCuts::latest(uint64_t from)
{
    std::optional<Mark> found;
    while (!marks_.empty() &&
           (marks_.front().at < from || scrolls_ - marks_.front().scrolls >= uint64_t(rows_))) {
        if (marks_.front().at >= from) found = std::move(marks_.front());
        marks_.pop_front();
    }
    if (!found) return std::nullopt;
    // CAN first: the copy may have stopped inside a sequence.
    std::string restore = "\x18" + found->pen;
    if (found->shown != 0) restore += std::string("\x1b[?25") + found->shown;
    restore += "\x1b[" + std::to_string(found->row + 1) + ";" + std::to_string(found->column + 1) + "H";
    return Cut{found->at, std::move(restore)};
}

void ScrollCuts::drop_before(uint64_t at)
{
    while (!marks_.empty() && marks_.front().at < at) marks_.pop_front();
}

}  // namespace kelmo
