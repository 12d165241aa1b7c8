#include "board/module_loader.h"

#include <dlfcn.h>
#include <strings.h>

#include <system_error>

namespace kelmo {

std::optional<std::filesystem::path> find_module(const std::filesystem::path &dir,
                                                 const std::string &name)
{
    if (name.empty() || name[0] == '.' ||
        name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return std::nullopt;
    const std::string wanted = name + ".so";
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string file = entry.path().filename().string();
        if (strcasecmp(file.c_str(), wanted.c_str()) == 0 && entry.is_regular_file(ec))
            return entry.path();
    }
    return std::nullopt;
}

std::filesystem::path default_module_dir()
{
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "lib/kelmo";
    return self.parent_path().parent_path() / "lib" / "kelmo";
}

LoadedModule::LoadedModule(const std::filesystem::path &file)
    : handle_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (handle_ == nullptr) throw ModuleError(dlerror());
    entry_ = reinterpret_cast<KelmoModuleEntry>(dlsym(handle_, KELMO_MODULE_ENTRY_NAME));
    if (entry_ == nullptr) {
        dlclose(handle_);
        throw ModuleError(file.string() + " has no " KELMO_MODULE_ENTRY_NAME);
    }
}

LoadedModule::~LoadedModule() { dlclose(handle_); }

}  // namespace kelmo
