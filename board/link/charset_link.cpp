#include "board/link/charset_link.h"

namespace kelmo {

bool CharsetLink::send(std::string_view bytes)
{
    if (charset_ == Charset::cp437) return inner_.send(bytes);  // no copy on the way
    return inner_.send(for_terminal(charset_, bytes));
}

}  // namespace kelmo
