#include "board/file_names.h"

#include <strings.h>

#include <string>
#include <system_error>

namespace kelmo {

bool is_plain_file_name(std::string_view name)
{
    if (name.empty() || name.front() == '.') return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

std::optional<std::filesystem::path> find_file_nocase(const std::filesystem::path &dir,
                                                      std::string_view name, FileKind kind)
{
    if (!is_plain_file_name(name)) return std::nullopt;
    const std::string wanted(name);
    std::error_code ec;
    auto fits = [&](const std::filesystem::file_status &st) {
        return kind == FileKind::any ? std::filesystem::exists(st) && !std::filesystem::is_directory(st)
                                     : std::filesystem::is_regular_file(st);
    };
    if (fits(std::filesystem::status(dir / wanted, ec))) return dir / wanted;
    std::optional<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string file = entry.path().filename().string();
        if (strcasecmp(file.c_str(), wanted.c_str()) != 0 || !fits(entry.status(ec))) continue;
        if (!found || file < found->filename().string()) found = entry.path();
    }
    return found;
}

std::filesystem::path program_directory()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(".") : self.parent_path();
}

std::filesystem::path private_lib_directory() { return program_directory().parent_path() / "lib" / "kelmo"; }

}  // namespace kelmo
