#include "board/screen_files.h"

#include <strings.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kelmo {

bool is_plain_file_name(const std::string &name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

std::optional<std::filesystem::path> find_screen_file(const std::filesystem::path &dir,
                                                      const std::string &name)
{
    if (!is_plain_file_name(name)) return std::nullopt;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0 &&
            entry.is_regular_file(ec))
            return entry.path();
    }
    return std::nullopt;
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
