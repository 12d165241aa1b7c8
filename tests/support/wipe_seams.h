// The screen wipe's clock and generator seams set for a test, and the
// defaults put back when it ends, whatever the test did.
#pragma once

#include <cstdint>

#include "kit/wipe.h"

namespace kelmo::test {

class WipeSeams {
public:
    WipeSeams(int16_t (*time)(), int (*draw)()) : time_(wipe_time), draw_(wipe_draw)
    {
        wipe_time = time;
        wipe_draw = draw;
    }
    ~WipeSeams()
    {
        wipe_time = time_;
        wipe_draw = draw_;
    }
    WipeSeams(const WipeSeams &) = delete;
    WipeSeams &operator=(const WipeSeams &) = delete;

    // The seams as they were: the real clock and generator.
    int16_t (*saved_time() const)() { return time_; }
    int (*saved_draw() const)() { return draw_; }

private:
    int16_t (*const time_)();
    int (*const draw_)();
};

}  // namespace kelmo::test
