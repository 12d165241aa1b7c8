#include "board/module_loader.h"

#include <dlfcn.h>

#include "board/file_names.h"

#include <system_error>

namespace kelmo {

std::optional<std::filesystem::path> find_module(const std::filesystem::path &dir,
                                                 const std::string &name)
{
    if (!is_plain_file_name(name)) return std::nullopt;
    return find_file_nocase(dir, name + ".so");
}

std::filesystem::path default_module_dir()
{
    return private_lib_directory() / "modules";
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
