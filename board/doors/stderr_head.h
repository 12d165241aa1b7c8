// The first lines a door wrote on its standard error, kept for the log
// (bounded: a few lines, each cut short), so that a door that stops at once
// with a complaint is heard.  Bytes are pushed as they arrive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo {

class StderrHead {
public:
    static constexpr size_t kLines = 4;
    static constexpr size_t kLineBytes = 160;

    void push(std::string_view bytes);
    // Whether anything at all was written.
    bool empty() const { return total_ == 0; }
    // The lines kept, blank ones left out, the last one even unended.
    std::vector<std::string> lines() const;
    // The lines quoted (controls shown as \xNN) and joined by ", ", a cut
    // line ending in "...", and " (and more)" when lines were left out;
    // empty when nothing was written.
    std::string quoted() const;

private:
    std::vector<std::string> done_;
    std::string partial_;
    bool partial_cut_ = false;
    std::vector<bool> cut_;
    bool more_ = false;
    size_t total_ = 0;
};

}  // namespace kelmo
