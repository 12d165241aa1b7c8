// A key looked for line after line: the inner loop of every scan, kept
// inline.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "board/ini_store/format.h"

namespace kelmo::ini_detail {

inline constexpr auto kFold = [] {
    std::array<char, 256> table {};
    for (int c = 0; c < 256; ++c) table[static_cast<size_t>(c)] = fold(static_cast<char>(c));
    return table;
}();

inline uint64_t load8(const char *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ASCII letters of eight bytes at once to lower case: 0x20 added to each
// byte from 'A' to 'Z'.
inline uint64_t fold8(uint64_t x)
{
    constexpr uint64_t kOnes = 0x0101010101010101;
    const uint64_t low7 = x & (0x7F * kOnes);
    const uint64_t from_a = low7 + (0x80 - 'A') * kOnes;  // top bit: at least 'A'
    const uint64_t past_z = low7 + (0x7F - 'Z') * kOnes;  // top bit: beyond 'Z'
    const uint64_t upper = from_a & ~past_z & ~x & (0x80 * kOnes);
    return x | upper >> 2;
}

// The index of the first byte in memory order that is not zero.
inline size_t first_set_byte(uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<size_t>(std::countr_zero(v)) / 8;
    else
        return static_cast<size_t>(std::countl_zero(v)) / 8;
}

// A key looked for in many lines, as comparing ini_decode_key's result for
// a line's bytes before its '=' would find it (ASCII case aside), without
// allocating per line: this runs for every line of a file of 100,000
// callers.
class KeyMatcher {
public:
    explicit KeyMatcher(std::string_view wanted) : wanted_(wanted), folded_(ascii_lower(wanted))
    {
        plain_ = wanted.find_first_of("%=") == std::string_view::npos &&
                 (wanted.empty() || (!is_blank(wanted.front()) && !is_blank(wanted.back())));
    }

    // Whether line holds the key; eq is then set to its '='.
    bool matches(std::string_view line, size_t &eq) const
    {
        const size_t i = first_non_blank(line);
        if (i == line.size() || opens_comment_or_section(line[i])) return false;
        if (!plain_) return decodes_to_key(line, i, eq);
        // A plain key is mostly written as it stands: its bytes, then the
        // '=' (blanks before it allowed).  Only a %XX where they part can
        // still make a match.
        const size_t n = folded_.size();
        const size_t k = common_prefix(line.data() + i, std::min(n, line.size() - i));
        if (k < n) return i + k < line.size() && line[i + k] == '%' && decodes_to_key(line, i, eq);
        const size_t after = i + n + first_non_blank(line.substr(i + n));
        if (after == line.size() || line[after] != '=') return false;
        eq = after;
        return true;
    }

private:
    // How many of the first size bytes at p match the folded key, eight at
    // a time while they last.
    size_t common_prefix(const char *p, size_t size) const
    {
        size_t k = 0;
        for (; k + 8 <= size; k += 8) {
            const uint64_t differ = fold8(load8(p + k)) ^ load8(folded_.data() + k);
            if (differ != 0) return k + first_set_byte(differ);
        }
        while (k < size && kFold[static_cast<unsigned char>(p[k])] == folded_[k]) ++k;
        return k;
    }

    // The written key from line[i] on, decoded a byte at a time.
    bool decodes_to_key(std::string_view line, size_t i, size_t &eq) const
    {
        for (size_t j = 0;; ++j) {
            char c = line[i];
            if (is_blank(c)) {
                // Blanks before the '=' end the key; others belong to it.
                const size_t after = i + first_non_blank(line.substr(i));
                if (after == line.size()) return false;
                if (line[after] == '=') {
                    eq = after;
                    return j == wanted_.size();
                }
            } else if (c == '=') {
                eq = i;
                return j == wanted_.size();
            } else if (c == '%' && i + 2 < line.size()) {
                // Hex digits are neither blanks nor '=': both belong to the key.
                const int hi = hex_digit(line[i + 1]);
                const int lo = hi >= 0 ? hex_digit(line[i + 2]) : -1;
                if (lo >= 0) {
                    c = static_cast<char>(hi << 4 | lo);
                    i += 2;
                }
            }
            if (j == wanted_.size() || fold(c) != folded_[j]) return false;
            if (++i == line.size()) return false;
        }
    }

    std::string_view wanted_;
    std::string folded_;
    bool plain_;  // no '%' or '=', no blank at either end
};

}  // namespace kelmo::ini_detail
