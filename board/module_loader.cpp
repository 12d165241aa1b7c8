#include "board/module_loader.h"

#include <dlfcn.h>

#include <map>
#include <system_error>

#include "board/file_names.h"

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

namespace {

// Files loaded by preload_module and not yet taken over; process-wide, as
// what the dynamic loader holds is.
std::map<std::filesystem::path, void *> &preloaded()
{
    static std::map<std::filesystem::path, void *> handles;
    return handles;
}

void *take_preloaded(const std::filesystem::path &file)
{
    auto it = preloaded().find(file);
    if (it == preloaded().end()) return nullptr;
    void *handle = it->second;
    preloaded().erase(it);
    return handle;
}

}  // namespace

void preload_module(const std::filesystem::path &file)
{
    if (preloaded().count(file) != 0) return;
    if (void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) preloaded()[file] = handle;
}

LoadedModule::LoadedModule(const std::filesystem::path &file) : handle_(take_preloaded(file))
{
    if (handle_ == nullptr) handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw ModuleError(dlerror());
    entry_ = reinterpret_cast<KelmoModuleEntry>(dlsym(handle_, KELMO_MODULE_ENTRY_NAME));
    if (entry_ == nullptr) {
        dlclose(handle_);
        throw ModuleError(file.string() + " has no " KELMO_MODULE_ENTRY_NAME);
    }
}

LoadedModule::~LoadedModule() { dlclose(handle_); }

}  // namespace kelmo
