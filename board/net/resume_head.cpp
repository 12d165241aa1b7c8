/*
 * Writes the resume head and takes it off the start of a node's bytes. The reader holds bytes only
 * while they could still be a head; once it has found one or given up, done_ is set and all later
 * bytes pass straight through.
 */
#include "board/net/resume_head.h"

#include <utility>

namespace kelmo {
namespace {

using namespace std::string_view_literals;
constexpr std::string_view kStart = "\0resume-token "sv;

}  // namespace

bool token_form(std::string_view text)
{
    if (text.size() != kTokenSize) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string resume_head(std::string_view token)
{
    return std::string(kStart) + std::string(token) + "\n";
}

ResumeHeadReader::Taken ResumeHeadReader::push(std::string_view bytes)
{
    if (done_) return {"", std::string(bytes)};
    held_ += bytes;
    const size_t start = std::min(held_.size(), kStart.size());
    // Only as much as has come is compared, so a head split anywhere keeps waiting, while ordinary
    // screen text is let go at its first differing byte.
    if (std::string_view(held_).substr(0, start) != kStart.substr(0, start)) return {"", finish()};
    const size_t end = held_.find('\n', kStart.size());
    if (end == std::string::npos) {
        // The start and token make 46 bytes; a 47th that is not the newline rules a head out.
        if (held_.size() > kStart.size() + kTokenSize) return {"", finish()};
        return {};
    }
    std::string token = held_.substr(kStart.size(), end - kStart.size());
    if (!token_form(token)) return {"", finish()};
    done_ = true;
    return {std::move(token), std::exchange(held_, {}).substr(end + 1)};
}

std::string ResumeHeadReader::finish()
{
    done_ = true;
    return std::exchange(held_, {});
}

}  // namespace kelmo
