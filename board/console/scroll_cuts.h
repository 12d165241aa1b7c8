// Where the bytes sent to a screen may be cut short: points in the stream
// after which so many whole-screen scrolls follow that nothing drawn before
// them is still on the screen.  Across such a point only the pen, whether
// the cursor is shown and where it stands carry over, so a copy of the
// screen that is far behind may jump there instead of drawing every line
// that scrolled away.
//
// It follows the plain part of ANSI that screen files and menus use: text,
// CR, LF, SGR, CUP, erasing and moving the cursor, showing or hiding it.
// Anything else (scroll regions, modes, saved cursors, character sets,
// strings, a glyph repeated) may change what a scroll does, so no cut is
// made after it.
// Bytes are code page 437: 0x80 to 0xFF are glyphs one cell wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace kelmo {

class ScrollCuts {
public:
    // Cuts kept at most one per this many bytes: each holds a copy of the pen.
    static constexpr size_t kSpacing = 1024;
    // Spacing that makes no cuts at all.
    static constexpr size_t kNever = SIZE_MAX;

    ScrollCuts(int columns, int rows, size_t spacing = kSpacing);

    // The stream's next bytes, in order; a sequence may be split.
    void push(std::string_view bytes);

    struct Cut {
        uint64_t at;          // bytes of the stream before the cut
        // What carries over, from any parser state: the last glyph (drawn
        // where it scrolls away, so that a repeat draws it again), the pen,
        // whether the cursor is shown and where it stands.
        std::string restore;
    };
    // The latest cut at or after from whose drawing has all scrolled away,
    // if any; it and every cut before it are dropped.
    std::optional<Cut> latest(uint64_t from);
    // Cuts before at are no longer wanted.
    void drop_before(uint64_t at);

private:
    enum class Parse { text, escape, csi };
    struct Mark {
        uint64_t at;
        uint64_t scrolls;
        int row, column;
        std::string pen;
        char shown;
        char glyph;
    };

    void glyphs(size_t count);
    void control(unsigned char byte);
    static size_t whole_csi(std::string_view bytes, size_t i);
    void step(unsigned char byte);
    void sequence(std::string_view params, unsigned char final);
    void line_feed(size_t lines)
    {
        const size_t below = size_t(rows_ - 1 - row_);
        if (lines <= below) {
            row_ += int(lines);
        } else {
            scrolls_ += lines - below;
            row_ = rows_ - 1;
        }
    }
    void mark()
    {
        if (offset_ - last_mark_ >= spacing_) add_mark();
    }
    void add_mark();
    void stop() { cutting_ = false; }

    int columns_, rows_;
    size_t spacing_;
    bool cutting_ = true;  // nothing seen that a cut could not carry over
    Parse parse_ = Parse::text;
    std::string params_;  // of the CSI being read
    bool intermediate_ = false;
    uint64_t offset_ = 0;  // bytes pushed so far
    // Where the cursor is, when known; at the last column, whether the next
    // glyph wraps first.
    bool known_ = true;
    int row_ = 0, column_ = 0;
    bool wrap_next_ = false;
    // Lines gone off the top while the cursor was known; a screen erased
    // counts as all of them.
    uint64_t scrolls_ = 0;
    // SGRs since the last that reset the pen; too many and it counts as lost.
    char pen_[256] = "\x1b[0m";
    size_t pen_size_ = 4;
    bool pen_known_ = true;
    char shown_ = 0;  // 'h' or 'l' from the last CSI ? 25, 0 before one
    char glyph_ = 0;  // the last glyph drawn, 0 before one
    std::deque<Mark> marks_;
    uint64_t last_mark_ = 0;
};

}  // namespace kelmo
