#include "board/console/screen_mirror.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "board/charset.h"
#include "board/console/screen_grid.h"
#include "board/vterm_input.h"

namespace kelmo {
namespace {

// What a cell is drawn with.
struct Pen {
    bool bold = false;
    int underline = 0;
    bool italic = false;
    bool blink = false;
    bool reverse = false;
    bool strike = false;
    VTermColor fg{};
    VTermColor bg{};
};

bool is_default(const VTermColor &c)
{
    return VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c);
}

bool same_colour(const VTermColor &a, const VTermColor &b)
{
    // Two default colours are equal whatever value they carry, so this comes before the values are
    // compared.
    if (is_default(a) || is_default(b)) return is_default(a) == is_default(b);
    if (VTERM_COLOR_IS_INDEXED(&a) != VTERM_COLOR_IS_INDEXED(&b)) return false;
    if (VTERM_COLOR_IS_INDEXED(&a)) return a.indexed.idx == b.indexed.idx;
    return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
}

bool operator==(const Pen &a, const Pen &b)
{
    return a.bold == b.bold && a.underline == b.underline && a.italic == b.italic &&
           a.blink == b.blink && a.reverse == b.reverse && a.strike == b.strike &&
           same_colour(a.fg, b.fg) && same_colour(a.bg, b.bg);
}

// base is 30 for a foreground, 40 for a background.
void add_colour(std::string &sgr, const VTermColor &c, int base)
{
    if (is_default(c)) return;  // SGR 0 gave it already
    if (!VTERM_COLOR_IS_INDEXED(&c)) {
        sgr += ";" + std::to_string(base + 8) + ";2;" + std::to_string(c.rgb.red) + ";" +
               std::to_string(c.rgb.green) + ";" + std::to_string(c.rgb.blue);
        return;
    }
    // For a foreground, index 3 gives 33, 9 gives 30 + 60 + 1 = 91, and 200 gives 38;5;200.
    const int index = c.indexed.idx;
    if (index < 8) sgr += ";" + std::to_string(base + index);
    else if (index < 16) sgr += ";" + std::to_string(base + 60 + index - 8);
    else sgr += ";" + std::to_string(base + 8) + ";5;" + std::to_string(index);
}

std::string sgr(const Pen &pen)
{
    // Starting from a reset makes each string complete: attributes not named are off, whatever was
    // set before.
    std::string out = "\x1b[0";
    if (pen.bold) out += ";1";
    if (pen.italic) out += ";3";
    if (pen.underline != 0) out += ";4";
    if (pen.blink) out += ";5";
    if (pen.reverse) out += ";7";
    if (pen.strike) out += ";9";
    add_colour(out, pen.fg, 30);
    add_colour(out, pen.bg, 40);
    return out + "m";
}

Pen pen_of(const ScreenGrid::Cell &cell)
{
    return {(cell.attrs & ScreenGrid::kBold) != 0,    cell.underline(),
            (cell.attrs & ScreenGrid::kItalic) != 0,  (cell.attrs & ScreenGrid::kBlink) != 0,
            (cell.attrs & ScreenGrid::kReverse) != 0, (cell.attrs & ScreenGrid::kStrike) != 0,
            cell.fg,                                  cell.bg};
}

Pen default_pen(VTermState *state)
{
    Pen pen;
    vterm_state_get_default_colors(state, &pen.fg, &pen.bg);
    return pen;
}

// Counts from 1 as terminals do, while libvterm counts from 0, so callers add one.
std::string cup(int row, int column)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The first code point of a UTF-8 sequence (the forms cp437_to_utf8 makes).
char32_t first_code_point(const std::string &utf8)
{
    const auto b = [&](size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(utf8[i]));
    };
    if (b(0) < 0x80) return b(0);
    // C3 87 gives 3 << 6 | 7 = 0xC7, the letter Ç.
    if (b(0) < 0xE0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

// The code page 437 byte of a cell's character; '?' for one it lacks.
char cp437_of(uint32_t code)
{
    // Built once by converting each high byte forward, so it agrees with cp437_to_utf8 by
    // construction.
    static const std::array<char32_t, 128> high = [] {
        std::array<char32_t, 128> table{};
        for (int n = 0; n < 128; ++n)
            table[n] = first_code_point(cp437_to_utf8(std::string(1, static_cast<char>(0x80 + n))));
        return table;
    }();
    if (code == 0) return ' ';
    if (code < 0x80) return static_cast<char>(code);
    for (int n = 0; n < 128; ++n)
        if (high[n] == code) return static_cast<char>(0x80 + n);
    return '?';
}

bool blank(const ScreenGrid::Cell &cell, const Pen &plain)
{
    // The pen counts too: a space on a coloured background is visible and must be drawn.
    return (cell.code == 0 || cell.code == ' ') && pen_of(cell) == plain;
}

void discard_output(const char *, size_t, void *) {}

// Room kept for what a repaint sends.
constexpr size_t kKeptHeld = 64 * 1024;

}  // namespace

// The emulator and the cells it keeps.
struct ScreenMirror::Copy {
    Copy(int columns, int rows) : vt(vterm_new(rows, columns)), input(vt)
    {
        vterm_set_utf8(vt, 1);
        // Answers to the caller's terminal queries are not the mirror's to give.
        vterm_output_set_callback(vt, discard_output, nullptr);
        grid = std::make_unique<ScreenGrid>(vt, columns, rows);
    }
    ~Copy()
    {
        grid.reset();
        vterm_free(vt);
    }
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    VTerm *vt;
    VtermInput input;
    std::unique_ptr<ScreenGrid> grid;
};

ScreenMirror::ScreenMirror(int columns, int rows, size_t spacing, size_t record)
    : columns_(columns), rows_(rows), record_(record), cuts_(columns, rows, spacing)
{
}

ScreenMirror::~ScreenMirror() = default;

void ScreenMirror::ensure_copy() const
{
    if (copy_) return;
    copy_ = std::make_unique<Copy>(columns_, rows_);
    if (restore_.empty()) return;
    copy_->input.write(cp437_to_utf8(restore_));
    std::string().swap(restore_);
}

void ScreenMirror::feed(std::string_view bytes)
{
    if (!copy_) {
        kept_.append(bytes);
        cuts_.push(bytes);
        if (kept_.size() - kept_at_ <= record_) return;
        skip_scrolled();
        compact();
        if (kept_.size() <= record_) return;
        ensure_copy();  // no point to skip to: the record would grow without bound
        catch_up();
        return;
    }
    if (kept_.size() - kept_at_ > kMostKept) {
        skip_scrolled();
        if (kept_.size() - kept_at_ > kMostKept) catch_up();
    }
    kept_.append(bytes);
    cuts_.push(bytes);
}

bool ScreenMirror::digest(size_t most)
{
    ensure_copy();
    skip_scrolled();
    take(most);
    return behind();
}

void ScreenMirror::take(size_t most) const
{
    ensure_copy();
    const size_t n = std::min(most, kept_.size() - kept_at_);
    copy_->input.write(cp437_to_utf8(std::string_view(kept_).substr(kept_at_, n)));
    kept_at_ += n;
    forget_digested();
}

void ScreenMirror::skip_scrolled() const
{
    const auto cut = cuts_.latest(base_ + kept_at_);
    if (!cut) return;
    // Everything drawn before the cut is gone from the screen by its end,
    // so a new emulator given only what carries over ends the same.
    if (copy_) copy_->input.write(cp437_to_utf8(cut->restore));
    else restore_ = cut->restore;
    kept_at_ = cut->at - base_;
    forget_digested();
}

void ScreenMirror::compact() const
{
    if (kept_at_ == 0) return;
    kept_.erase(0, kept_at_);
    base_ += kept_at_;
    kept_at_ = 0;
}

void ScreenMirror::forget_digested() const
{
    cuts_.drop_before(base_ + kept_at_);
    if (kept_at_ < kept_.size()) return;
    // The stream position stays the same: base_ 1000 with 4000 bytes all digested becomes base_
    // 5000 with kept_at_ 0.
    base_ += kept_.size();
    kept_.clear();
    if (kept_.capacity() > kKeptHeld) kept_.shrink_to_fit();  // a big screen's bytes are not held on to
    kept_at_ = 0;
}

void ScreenMirror::catch_up() const
{
    ensure_copy();
    skip_scrolled();
    if (kept_at_ < kept_.size()) take(kept_.size());
}

std::string ScreenMirror::redraw() const
{
    catch_up();
    const Pen plain = default_pen(vterm_obtain_state(copy_->vt));
    std::string out = "\x1b[0m\x1b[2J";
    Pen drawn = plain;
    for (int row = 0; row < rows_; ++row) {
        ScreenGrid::Cell cells[256];
        int last = -1;
        for (int column = 0; column < columns_ && column < 256; ++column) {
            cells[column] = copy_->grid->cell(row, column);
            if (!blank(cells[column], plain)) last = column;
        }
        if (last < 0) continue;
        out += cup(row + 1, 1);
        for (int column = 0; column <= last; ++column) {
            const Pen pen = pen_of(cells[column]);
            if (!(pen == drawn)) out += sgr(pen);
            drawn = pen;
            out += cp437_of(cells[column].code);
        }
    }
    return out + cursor() + pen();
}

std::string ScreenMirror::pen() const
{
    catch_up();
    VTermState *state = vterm_obtain_state(copy_->vt);
    VTermValue v;
    Pen pen;
    vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &v);
    pen.bold = v.boolean != 0;
    vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &v);
    pen.underline = v.number;
    vterm_state_get_penattr(state, VTERM_ATTR_ITALIC, &v);
    pen.italic = v.boolean != 0;
    vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &v);
    pen.blink = v.boolean != 0;
    vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &v);
    pen.reverse = v.boolean != 0;
    vterm_state_get_penattr(state, VTERM_ATTR_STRIKE, &v);
    pen.strike = v.boolean != 0;
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
    pen.fg = v.color;
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
    pen.bg = v.color;
    return sgr(pen);
}

std::string ScreenMirror::cursor() const
{
    catch_up();
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(copy_->vt), &pos);
    return cup(pos.row + 1, pos.col + 1);
}

}  // namespace kelmo
