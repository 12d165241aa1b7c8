// The caller's screen as their terminal shows it, kept from the bytes the
// caller is sent (code page 437 with ANSI sequences) by a terminal emulator
// (libvterm), so a sysop who looks in later can be shown it as it stands.
//
// The emulator is made only once the screen is first read (a spy looking
// in, or any feature that needs the screen: redraw, pen, cursor,
// ensure_copy).  Until then the copy is a bounded record of the bytes since
// the last point after which everything drawn before has scrolled away or
// been erased (ScrollCuts), which the emulator is fed when it is made; a
// stream that gives no such point within the record's bound gets its
// emulator then.  So the screen is always there to be read, exactly, however
// late, and a node nobody looks in on keeps no emulator.
//
// Once made, bytes fed are digested lazily (a little at a time while the
// node waits, all of them before the screen is read), so a big screen
// reaches the caller without waiting for its copy here; what has scrolled
// away by then is skipped, not drawn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "board/console/scroll_cuts.h"

namespace kelmo {

class ScreenMirror {
public:
    static constexpr int kColumns = 80;
    static constexpr int kRows = 25;

    // Bytes recorded, before the emulator is made, past the last point
    // that may be skipped to: more, and the emulator is made.
    static constexpr size_t kMostRecorded = 32 * 1024;

    // spacing: how far apart the points are where scrolled-away bytes may
    // be skipped (see ScrollCuts); record: the bound of the record kept
    // before the emulator is made.
    ScreenMirror(int columns = kColumns, int rows = kRows, size_t spacing = ScrollCuts::kSpacing,
                 size_t record = kMostRecorded);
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
    // Digests at most most of the bytes fed and not yet digested (the
    // emulator made first); whether any are left.
    bool digest(size_t most);
    // Bytes wait for an emulator made already.
    bool behind() const { return copy_ != nullptr && kept_at_ < kept_.size(); }
    // Makes the emulator now, fed what is recorded, for a feature about to
    // read the screen often; from here on it is kept up.
    void ensure_copy() const;
    bool has_copy() const { return copy_ != nullptr; }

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
    // Drops the recorded bytes before kept_at_ (no emulator yet).
    void compact() const;

    struct Copy;

    int columns_;
    int rows_;
    size_t record_;
    // Fed and not yet digested: kept_ from kept_at_ on; kept_[0] is byte
    // base_ of all fed.
    mutable std::string kept_;
    mutable size_t kept_at_ = 0;
    mutable uint64_t base_ = 0;
    mutable ScrollCuts cuts_;
    // What carries over the last point skipped to while there was no
    // emulator: the emulator's first bytes.
    mutable std::string restore_;
    mutable std::unique_ptr<Copy> copy_;
};

}  // namespace kelmo
