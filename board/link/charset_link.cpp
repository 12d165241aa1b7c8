#include "board/link/charset_link.h"

namespace kelmo {

bool CharsetLink::send(std::string_view bytes)
{
    if (charset_ == Charset::utf8) return inner_.send(cp437_to_utf8(bytes));
    return inner_.send(bytes);
}

}  // namespace kelmo
