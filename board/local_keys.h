// The running modules' local-key handlers, one per module run (nested runs
// innermost last): a key the sysop types at the node is offered to the
// innermost module's handler.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/host_abi.h"

namespace kelmo {

class LocalKeys {
public:
    // A module starts, with no handler yet; and ends.
    void enter(std::string module = {}) { hooks_.push_back({nullptr, nullptr, std::move(module)}); }
    void leave() { hooks_.pop_back(); }
    // Modules running now.
    size_t depth() const { return hooks_.size(); }
    // The innermost module's name as it was asked for; empty when none runs.
    std::string module() const { return hooks_.empty() ? std::string() : hooks_.back().module; }
    // The innermost module's handler; ignored when none runs.
    void install(KelmoKeyHandler handler, void *context)
    {
        if (!hooks_.empty()) hooks_.back() = {handler, context, hooks_.back().module};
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
        std::string module;
    };
    std::vector<Hook> hooks_;
};

}  // namespace kelmo
