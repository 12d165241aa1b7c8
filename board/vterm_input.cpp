#include "board/vterm_input.h"

#include <vterm.h>

#include <algorithm>
#include <string>

namespace kelmo {
namespace {

struct Range {
    char32_t first, last;
};

// Blocks without combining marks or zero-width characters, whose glyphs
// libvterm draws one cell wide (two for the ideographs and syllables).
constexpr Range kDrawn[] = {
    {0x0020, 0x007E},  // ASCII
    {0x00A0, 0x02FF},  // Latin-1, Latin Extended, IPA, spacing modifiers
    {0x0370, 0x0482},  // Greek, Cyrillic
    {0x2010, 0x2027},  // dashes, quotes, bullets
    {0x2030, 0x205E},  // per mille to the last punctuation
    {0x2070, 0x20CF},  // super- and subscripts, currency
    {0x2100, 0x2BFF},  // letterlike symbols to arrows: box drawing, blocks, shapes
    {0x4E00, 0x9FFF},  // CJK ideographs
    {0xAC00, 0xD7A3},  // Hangul syllables
};

constexpr unsigned char kCan = 0x18, kSub = 0x1A, kEsc = 0x1B, kBel = 0x07;

}  // namespace

bool VtermInput::takes_a_cell(char32_t code)
{
    return std::any_of(std::begin(kDrawn), std::end(kDrawn),
                       [code](const Range &r) { return code >= r.first && code <= r.last; });
}

void VtermInput::write(std::string_view bytes)
{
    size_t from = 0;  // bytes before it are passed on or dropped
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (state_ == State::text && needed_ == 0 && c < 0x80 && c != kEsc) {
            // Plain text up to the next sequence or UTF-8 character.
            bool drawn = false;
            for (; i < bytes.size(); ++i) {
                const auto b = static_cast<unsigned char>(bytes[i]);
                if (b == kEsc || b >= 0x80) break;
                drawn = drawn || (b >= 0x20 && b != 0x7F);
            }
            known_glyph_ = known_glyph_ || drawn;
            --i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) control(c, i, from);
        else if (state_ == State::text) glyph_byte(c);
        else if (state_ == State::escape) escape_byte(c);
        else if (state_ == State::csi) csi_byte(bytes, i, from);
        // a string's other bytes change nothing until it ends
    }
    pass(bytes.substr(from));
}

void VtermInput::control(unsigned char c, size_t i, size_t &from)
{
    if (c == kCan || c == kSub || c == kEsc) {  // a new sequence, or this one abandoned
        state_ = c == kEsc ? State::escape : State::text;
        intermediate_ = false;
        dropping_ = false;
    } else if (c == kBel && state_ == State::string) {
        state_ = State::text;
    } else if (state_ == State::csi && dropping_) {
        from = i + 1;
    }
    // Otherwise obeyed (NUL and DEL ignored), and a sequence goes on.
}

void VtermInput::glyph_byte(unsigned char c)
{
    if (c < 0x80) {  // a character cut short shows as U+FFFD, then this one
        needed_ = 0;
        known_glyph_ = true;
    } else if ((c & 0xC0) == 0x80) {
        if (needed_ == 0) {  // stray
            known_glyph_ = false;
        } else {
            code_ = (code_ << 6) | (c & 0x3F);
            if (--needed_ == 0) known_glyph_ = takes_a_cell(code_);
        }
    } else {
        // A lead byte, as libvterm's decoder counts them (up to six bytes).
        needed_ = c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF8 ? 3 : c < 0xFC ? 4 : c < 0xFE ? 5 : 0;
        code_ = c & (0x7F >> (needed_ + 1));
        known_glyph_ = false;  // until it is whole
    }
}

void VtermInput::escape_byte(unsigned char c)
{
    if (c <= 0x2F) {
        intermediate_ = true;
    } else if (c >= 0x80) {
        // libvterm stays in the escape
    } else if (c == '[') {  // libvterm starts one after intermediates too
        state_ = State::csi;
        leading_ = plain_ = true;
        intermediate_ = false;
        separators_ = 0;
        first_ = 0;
    } else if (c == ']' || c == 'P') {
        state_ = State::string;  // OSC, DCS
    } else {
        state_ = State::text;
    }
}

void VtermInput::csi_byte(std::string_view bytes, size_t i, size_t &from)
{
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (dropping_) from = i + 1;
    if (leading_ && c >= 0x3C && c <= 0x3F) {
        plain_ = false;
        return;
    }
    leading_ = false;
    if (!intermediate_ && c >= '0' && c <= '9') {
        if (separators_ == 0) first_ = std::min(first_ * 10 + (c - '0'), kMostRepeats + 1);
        return;
    }
    if (!intermediate_ && (c == ';' || c == ':')) {
        if (++separators_ > kMostSeparators && !dropping_) {
            pass(bytes.substr(from, i - from));
            pass("\x18");
            from = i + 1;
            dropping_ = true;
        }
        return;
    }
    if (c >= 0x20 && c <= 0x2F) {
        intermediate_ = true;
        return;
    }
    state_ = State::text;
    // Any byte but a final one abandons the CSI in libvterm, taken with it.
    if (c >= 0x40 && c <= 0x7E && !dropping_) csi_end(bytes, i, from, c);
    dropping_ = false;
}

void VtermInput::csi_end(std::string_view bytes, size_t i, size_t &from, unsigned char final)
{
    if (final != 'b' || !plain_ || intermediate_) return;
    if (known_glyph_ && first_ <= kMostRepeats) return;
    static const std::string bounded = "\x18\x1b[" + std::to_string(kMostRepeats) + "b";
    pass(bytes.substr(from, i - from));
    pass(known_glyph_ ? std::string_view(bounded) : "\x18");
    from = i + 1;
}

void VtermInput::pass(std::string_view bytes)
{
    constexpr size_t kPiece = 4096;
    const auto high = [&](size_t at) { return static_cast<unsigned char>(bytes[at]) >= 0x80; };
    const auto continues = [&](size_t at) {
        return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
    };
    for (size_t at = 0; at < bytes.size();) {
        // libvterm reads ASCII after a UTF-8 character of the same write as
        // UTF-8, but at the start of a write in the character set chosen
        // (line drawing): such ASCII starts a write of its own, so that how
        // the stream is cut changes nothing.
        size_t end = at + 1;
        while (end < bytes.size() && end - at < kPiece && !(high(end - 1) && !high(end))) ++end;
        while (end < bytes.size() && end > at + 1 && continues(end)) --end;
        vterm_input_write(vt_, bytes.data() + at, end - at);
        at = end;
    }
}

}  // namespace kelmo
