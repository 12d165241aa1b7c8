// The host's record of the caller on line, as a byte layout: both sides
// read it by offset, never through a struct, so padding and byte order
// cannot shift a field.
#pragma once

#include <cstdint>

#include "host_abi.h"

namespace kelmo {

inline constexpr int kUserRecordSize = KELMO_USER_RECORD_SIZE;
inline constexpr int kUserNameOffset = KELMO_USER_NAME_OFFSET;
// Name field, terminator included: names are at most 35 characters.
inline constexpr int kUserNameField = KELMO_USER_NAME_FIELD;
inline constexpr int kUserFlagsOffset = KELMO_USER_FLAGS_OFFSET;
// The flag bit that admits a caller to the choice screen.
inline constexpr uint32_t kChoiceScreenFlag = 2;

struct UserRecord {
    unsigned char bytes[kUserRecordSize];
};

// The caller's name: zero-terminated text at byte 4.
inline const char *user_record_name(const unsigned char *record)
{
    return reinterpret_cast<const char *>(record + kUserNameOffset);
}

// The 32-bit little-endian flags word at byte 608.
inline uint32_t user_record_flags(const unsigned char *record)
{
    const unsigned char *p = record + kUserFlagsOffset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
           uint32_t(p[3]) << 24;
}

}  // namespace kelmo
