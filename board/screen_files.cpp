#include "board/screen_files.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kelmo {

std::optional<std::filesystem::path> find_screen_file(const std::filesystem::path &dir,
                                                      const std::string &name)
{
    return find_file_nocase(dir, name);
}

std::string screen_file_bytes(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), file.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::system_error(errno, std::generic_category(), file.string());
    size_t end = bytes.find('\x1a');
    if (end != std::string::npos) bytes.resize(end);
    return bytes;
}

}  // namespace kelmo
