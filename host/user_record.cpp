#include "host/user_record.h"

#include <cstring>

namespace kelmo {

bool user_record_fill(UserRecord &record, const char *name, uint32_t flags)
{
    size_t length = std::strlen(name);
    if (length >= static_cast<size_t>(kUserNameField)) return false;
    std::memset(record.bytes, 0, sizeof record.bytes);
    std::memcpy(record.bytes + kUserNameOffset, name, length);
    unsigned char *p = record.bytes + kUserFlagsOffset;
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(flags >> (8 * i));
    return true;
}

}  // namespace kelmo
