// The running modules' local-key handlers, one per module run (nested runs
// innermost last): a key the sysop types at the node is offered to the
// innermost module's handler.
#pragma once

#include <cstdint>
#include <vector>

#include "host/host_abi.h"

namespace kelmo {

class LocalKeys {
public:
    // A module starts, with no handler yet; and ends.
    void enter() { hooks_.emplace_back(); }
    void leave() { hooks_.pop_back(); }
    // Modules running now.
    size_t depth() const { return hooks_.size(); }
    // The innermost module's handler; ignored when none runs.
    void install(KelmoKeyHandler handler, void *context)
    {
        if (!hooks_.empty()) hooks_.back() = {handler, context};
    }
    // true when the innermost module's handler kept key.
    bool offer(uint16_t key) const
    {
        if (hooks_.empty() || hooks_.back().handler == nullptr) return false;
        return hooks_.back().handler(hooks_.back().context, key) == 1;
    }

private:
    struct Hook {
        KelmoKeyHandler handler = nullptr;
        void *context = nullptr;
    };
    std::vector<Hook> hooks_;
};

}  // namespace kelmo
