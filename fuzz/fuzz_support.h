// What the fuzz targets share: a check that stops the run with the broken
// invariant named, chunk sizes for feeding a decoder in pieces, the check
// that a decoder's outcome does not depend on how its input is cut, and the
// opening of the targets whose first byte picks the cut.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::kelmo::fuzz::failed(#condition, __FILE__, __LINE__))

namespace kelmo::fuzz {

[[noreturn]] inline void failed(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

// text cut into pieces of 0 to max_piece bytes, empty pieces included, the
// sizes drawn from seed: the same seed always cuts the same way.
inline std::vector<std::string_view> pieces(std::string_view text, uint32_t seed,
                                            size_t max_piece = 7)
{
    std::vector<std::string_view> out;
    uint32_t state = seed * 2654435761u + 1;
    while (!text.empty()) {
        state = state * 1103515245u + 12345u;
        const size_t n = std::min<size_t>((state >> 16) % (max_piece + 1), text.size());
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

// Each byte of text as a piece of its own.
inline std::vector<std::string_view> bytes_of(std::string_view text)
{
    std::vector<std::string_view> out;
    for (size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
    return out;
}

// Decodes input whole, then a byte at a time and in pieces cut by seed;
// every cut must come out as the whole did.  decode takes the pieces and
// gives an outcome that compares with ==; the whole's is returned.
template <typename Decode>
auto same_however_cut(std::string_view input, uint32_t seed, Decode decode)
{
    const auto whole = decode(std::vector<std::string_view>{input});
    for (const auto &cut : {bytes_of(input), pieces(input, seed)}) FUZZ_CHECK(decode(cut) == whole);
    return whole;
}

// The opening of a decoder's target whose input's first byte seeds the
// cut: the rest, and its outcome by same_however_cut; nothing for an
// empty input.
template <typename Decode>
auto cut_by_first_byte(const uint8_t *data, size_t size, Decode decode)
    -> std::optional<std::pair<std::string_view, decltype(decode(std::vector<std::string_view>{}))>>
{
    if (size == 0) return std::nullopt;
    const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
    return std::pair{input, same_however_cut(input, data[0], decode)};
}

}  // namespace kelmo::fuzz
