#include "board/link/capture_link.h"

#include <cerrno>
#include <system_error>

namespace kelmo {

CaptureLink::CaptureLink(CallerLink &inner, const std::string &path)
    : LinkLayer(inner), file_(path, std::ios::binary | std::ios::trunc)
{
    if (!file_)
        throw std::system_error(errno, std::generic_category(), "cannot write capture " + path);
}

bool CaptureLink::send(std::string_view bytes)
{
    file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return inner_.send(bytes);
}

}  // namespace kelmo
