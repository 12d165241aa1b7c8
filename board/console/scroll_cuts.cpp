#include "board/console/scroll_cuts.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelmo {
namespace {

constexpr size_t kMostParams = 32;   // a longer CSI is not one this follows
constexpr size_t kMostMarks = 4096;  // cuts waiting, whoever forgets to drop them
constexpr int kMostNumber = 9999;

// The CSI's numbers when it holds only digits and ';' (empty for 0).
bool numbers(std::string_view params, int (&out)[2])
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
bool resets_pen(std::string_view params)
{
    for (char c : params) {
        if (c == ';') return true;
        if (c != '0') return false;
    }
    return true;
}

// The first byte at or after i that is not a glyph (a control, ESC or
// DEL), or the end: sixteen bytes at a time where the processor allows.
size_t glyphs_end(std::string_view bytes, size_t i)
{
#if defined(__SSE2__)
    const __m128i below_space = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes.data() + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v),
                                         _mm_cmpeq_epi8(v, del));
        if (const int mask = _mm_movemask_epi8(hit); mask != 0) return i + __builtin_ctz(mask);
    }
#endif
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 && bytes[i] != 0x7F) ++i;
    return i;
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
    size_t i = 0;
    while (i < bytes.size() && cutting_) {
        if (parse_ != Parse::text) {
            offset_ = start + i + 1;
            step(at(i++));
            continue;
        }
        if (const size_t end = glyphs_end(bytes, i); end > i) {
            glyph_ = bytes[end - 1];
            if (known_) glyphs(end - i);
            i = end;
            if (i == bytes.size()) break;
        }
        if (at(i) == '\r') {
            offset_ = start + ++i;  // a cut marked now falls after this byte
            column_ = 0;
            wrap_next_ = false;
            mark();
        } else if (at(i) == '\n' && known_) {
            offset_ = start + ++i;
            // Only a move ends a pending wrap: at the bottom the cursor stays.
            if (row_ < rows_ - 1) wrap_next_ = false;
            line_feed(1);
            mark();
        } else if (at(i) != 0x1B) {
            offset_ = start + i + 1;
            control(at(i++));
        } else if (const size_t end = whole_csi(bytes, i); end != 0) {
            offset_ = start + end;
            sequence(bytes.substr(i + 2, end - i - 3), at(end - 1));
            i = end;
        } else {
            parse_ = Parse::escape;  // split, or not a CSI: byte by byte
            ++i;
        }
    }
    offset_ = start + bytes.size();
}

// Where the CSI at i ends, when it is all in bytes and of the usual form:
// parameters, then the final byte; 0 otherwise.
size_t ScrollCuts::whole_csi(std::string_view bytes, size_t i)
{
    const auto at = [&](size_t n) { return static_cast<unsigned char>(bytes[n]); };
    if (i + 2 >= bytes.size() || at(i + 1) != '[') return 0;
    size_t end = i + 2;
    while (end < bytes.size() && at(end) >= 0x30 && at(end) <= 0x3F) ++end;
    if (end == bytes.size() || at(end) < 0x40 || at(end) > 0x7E || end - i - 2 > kMostParams)
        return 0;
    return end + 1;
}

// One byte of a sequence begun earlier.
void ScrollCuts::step(unsigned char byte)
{
    if (parse_ == Parse::escape) {
        if (byte != '[') return stop();
        parse_ = Parse::csi;
        params_.clear();
        intermediate_ = false;
    } else if (byte >= 0x30 && byte <= 0x3F && params_.size() < kMostParams) {
        params_ += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte <= 0x2F) {
        intermediate_ = true;
    } else if (byte >= 0x40 && byte <= 0x7E && !intermediate_) {
        parse_ = Parse::text;
        sequence(params_, byte);
    } else {
        stop();  // controls inside a sequence, intermediates, or one too long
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

// A control other than CR and ESC (push takes those), and LF while the
// cursor is not known.
void ScrollCuts::control(unsigned char byte)
{
    if (byte == 0x0E || byte == 0x0F) return stop();  // shifts to another character set
    known_ = false;  // tabs, backspace, bells: the cursor may move, nothing else
}

void ScrollCuts::sequence(std::string_view params, unsigned char final)
{
    if (std::any_of(params.begin(), params.end(), [](char c) { return c >= 0x3C; })) {  // private
        if (params == "?25" && (final == 'h' || final == 'l')) shown_ = static_cast<char>(final);
        else if (!(params == "?7" && final == 'h')) stop();  // wrapping on, as it is
        return;
    }
    int n[2];
    switch (final) {
    case 'm':
        if (resets_pen(params)) {
            pen_size_ = 0;
            pen_known_ = true;
        }
        if (pen_known_ && pen_size_ + params.size() + 3 <= sizeof pen_) {
            char *to = pen_ + pen_size_;
            *to++ = '\x1b';
            *to++ = '[';
            std::memcpy(to, params.data(), params.size());
            to[params.size()] = 'm';
            pen_size_ += params.size() + 3;
        } else {
            pen_known_ = false;
        }
        break;
    case 'H':
    case 'f':
        if (!numbers(params, n)) {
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
        if (params == "2") scrolls_ += rows_;  // all of it erased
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

void ScrollCuts::add_mark()
{
    if (!known_ || wrap_next_ || !pen_known_) return;
    last_mark_ = offset_;
    if (marks_.size() == kMostMarks) marks_.pop_front();
    marks_.push_back({offset_, scrolls_, row_, column_, std::string(pen_, pen_size_), shown_, glyph_});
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
    std::string restore = "\x18";
    // Row 1 is about to scroll away with all the rest.
    if (found->glyph != 0) restore += std::string("\x1b[H") + found->glyph;
    restore += found->pen;
    if (found->shown != 0) restore += std::string("\x1b[?25") + found->shown;
    restore += "\x1b[" + std::to_string(found->row + 1) + ";" + std::to_string(found->column + 1) + "H";
    return Cut{found->at, std::move(restore)};
}

void ScrollCuts::drop_before(uint64_t at)
{
    while (!marks_.empty() && marks_.front().at < at) marks_.pop_front();
}

}  // namespace kelmo
