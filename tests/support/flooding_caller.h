// A caller who has sent 4 MiB of letters already and never answers: every
// receive gives as much as it is allowed, so a layer that waits for an
// answer shows whether it keeps what came meanwhile within its bound.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "board/link/caller_link.h"

namespace kelmo::test {

struct FloodingCaller : CallerLink {
    std::string left;  // all the caller sent
    size_t taken = 0;  // how much of it was received

    FloodingCaller()
    {
        for (size_t i = 0; left.size() < 4 * 1024 * 1024; ++i) left += static_cast<char>('a' + i % 26);
    }
    bool receive(std::string &in, size_t max, std::chrono::microseconds) override
    {
        const size_t n = std::min(max, left.size() - taken);
        in.append(left, taken, n);
        taken += n;
        return true;
    }
    bool send(std::string_view) override { return true; }
};

}  // namespace kelmo::test
