// 16-bit numbers in network byte order, as the PROXY header, rlogin's
// window message and the board's own frames and hand-overs carry them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmo {

// The number in the first two bytes of bytes, high byte first; bytes holds
// two at least.
inline uint16_t big_endian16(std::string_view bytes)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) << 8 | static_cast<uint8_t>(bytes[1]));
}

// n appended to out, high byte first.
inline void put_big_endian16(std::string &out, uint16_t n)
{
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
}

}  // namespace kelmo
