// The caller's screen as their terminal shows it, kept from the bytes the
// caller is sent (code page 437 with ANSI sequences) by a terminal emulator
// (libvterm), so a sysop who looks in later can be shown it as it stands.
// Bytes fed are digested lazily (a little at a time while the node waits,
// all of them before the screen is read), so a big screen reaches the
// caller without waiting for its copy here; what has scrolled away by then
// is skipped, not drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "board/console/scroll_cuts.h"
#include "board/vterm_input.h"

struct VTerm;

namespace kelmo {

class ScreenGrid;

class ScreenMirror {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    // spacing: how far apart the points are where scrolled-away bytes may
    // be skipped (see ScrollCuts).
    ScreenMirror(int columns = kColumns, int rows = kRows, size_t spacing = ScrollCuts::kSpacing);
    ~ScreenMirror();
    ScreenMirror(const ScreenMirror &) = delete;
    ScreenMirror &operator=(const ScreenMirror &) = delete;

    // Bytes kept before feed digests what it holds: a burst this big
    // reaches the caller without waiting here; a node under a flood of
    // output holds no more than this.
    static constexpr size_t kMostKept = 1 << 20;

    // Bytes as the caller's terminal takes them: 0x80 to 0xFF are code page
    // 437 glyphs.  A sequence split between calls is taken whole.
    void feed(std::string_view bytes);
    // Digests at most most of the bytes fed and not yet digested; whether
    // any are left.
    bool digest(size_t most);
    bool behind() const { return kept_at_ < kept_.size(); }

    // Code page 437 bytes that paint the screen as it stands on a terminal
    // of this size: the pen reset and the screen cleared, then each row up
    // to its last cell that is not blank in the default colours (CUP to the
    // row, SGR wherever colours or attributes change), then the cursor and
    // the pen put back.
    std::string redraw() const;
    // SGR that sets the present pen: what the next character is drawn with.
    std::string pen() const;
    // CUP to where the next character would go.
    std::string cursor() const;

    int columns() const { return columns_; }
    int rows() const { return rows_; }

private:
    // Digests what is kept, at most most bytes of it.
    void take(size_t most) const;
    void catch_up() const;
    // Jumps over bytes whose drawing has all scrolled away.
    void skip_scrolled() const;
    void forget_digested() const;

    int columns_;
    int rows_;
    // Fed and not yet digested: kept_ from kept_at_ on; kept_[0] is byte
    // base_ of all fed.
    mutable std::string kept_;
    mutable size_t kept_at_ = 0;
    mutable uint64_t base_ = 0;
    mutable ScrollCuts cuts_;
    VTerm *vt_;
    mutable VtermInput input_;
    std::unique_ptr<ScreenGrid> grid_;
};

}  // namespace kelmo
