#include "board/sysop/screen_height.h"

#include <vterm.h>

#include <algorithm>
#include <new>
#include <string>

#include "board/charset.h"
#include "board/vterm_input.h"

namespace kelmo {
namespace {

constexpr int kColumns = 80;
// Tall enough that no plausible file scrolls; one that does still counts.
constexpr int kRows = 500;

// Answers the file might ask for (cursor reports) go nowhere.
void discard_output(const char *, size_t, void *) {}

}  // namespace

struct ScreenHeight::Hooks {
    static int glyph(VTermGlyphInfo *, VTermPos pos, void *self)
    {
        auto *height = static_cast<ScreenHeight *>(self);
        height->lowest_ = std::max(height->lowest_, height->scrolled_ + pos.row + 1);
        return 1;
    }

    // Only the whole screen moving up pushes drawn rows off the top.
    static int scroll(VTermRect rect, int downward, int, void *self)
    {
        if (rect.start_row == 0 && rect.end_row == kRows && downward > 0)
            static_cast<ScreenHeight *>(self)->scrolled_ += downward;
        return 1;
    }

    static const VTermStateCallbacks *table()
    {
        static const VTermStateCallbacks callbacks = [] {
            VTermStateCallbacks c{};
            c.putglyph = glyph;
            c.scrollrect = scroll;
            return c;
        }();
        return &callbacks;
    }
};

ScreenHeight::ScreenHeight() : vt_(vterm_new(kRows, kColumns)), input_(vt_)
{
    if (vt_ == nullptr) throw std::bad_alloc();
    // Bytes from 0x80 up are glyphs, not C1 controls: they arrive as UTF-8.
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, discard_output, nullptr);
    VTermState *state = vterm_obtain_state(vt_);
    vterm_state_set_callbacks(state, Hooks::table(), this);
    vterm_state_reset(state, 1);
}

ScreenHeight::~ScreenHeight() { vterm_free(vt_); }

void ScreenHeight::feed(std::string_view bytes)
{
    const std::string utf8 = cp437_to_utf8(bytes);
    input_.write(utf8);
}

}  // namespace kelmo
