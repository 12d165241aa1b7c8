// A caller's ANSI terminal for screen checks, emulated by libvterm: feed it
// the bytes a module sent (RecordingHost::terminal_bytes()) and look at the
// cells.  It takes bytes as a PC terminal does: 0x80 to 0xFF are code page
// 437 glyphs, not controls.  Bold shows colours 0 to 7 in their bright forms
// 8 to 15, as callers' terminals do.  Places are 1-based, column first.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "board/vterm_input.h"

struct VTerm;
struct VTermScreen;

namespace kelmo::test {

class VtermScreen {
public:
    struct Colour {
        // Terminal palette index 0 to 255: SGR 30 to 37 and 40 to 47 give
        // 0 to 7 in ANSI order (1 red, 4 blue), bold turns 0 to 7 into 8 to
        // 15.  kDefault for the terminal's default colour, kDirect for
        // one given as RGB.
        int index;
        uint8_t red, green, blue;  // as the terminal renders it
        bool operator==(const Colour &) const = default;
    };
    static constexpr int kDefault = -1;
    static constexpr int kDirect = -2;

    struct Place {
        int column, row;
        bool operator==(const Place &) const = default;
    };

    explicit VtermScreen(int columns = 80, int rows = 25);
    ~VtermScreen();
    VtermScreen(const VtermScreen &) = delete;
    VtermScreen &operator=(const VtermScreen &) = delete;

    void feed(std::string_view bytes);
    // Bytes already in UTF-8, as a caller with a UTF-8 terminal gets them.
    void feed_utf8(std::string_view bytes);

    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // The cell's character as a Unicode code point; 0 for a cell never
    // written or erased (a written space is 0x20).
    uint32_t character(int column, int row) const;
    // The cell's character as UTF-8, " " for an empty cell.
    std::string text(int column, int row) const;
    // The whole row as UTF-8, empty cells as spaces, trailing spaces dropped.
    std::string row_text(int row) const;
    Colour foreground(int column, int row) const;
    Colour background(int column, int row) const;
    bool bold(int column, int row) const;
    // Where the next character would go.
    Place cursor() const;

private:
    int columns_;
    int rows_;
    VTerm *vt_;
    VtermInput input_;
    VTermScreen *screen_;
};

// The first difference between two screens in rows 1 to rows (characters,
// colours, bold), or empty.
std::string screen_difference(const VtermScreen &want, const VtermScreen &got, int rows);

std::ostream &operator<<(std::ostream &out, const VtermScreen::Colour &colour);
std::ostream &operator<<(std::ostream &out, const VtermScreen::Place &place);

}  // namespace kelmo::test
