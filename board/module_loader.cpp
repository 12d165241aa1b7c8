#include "board/module_loader.h"

#include <dlfcn.h>

#include <map>
#include <vector>
#include <system_error>

#include "board/file_names.h"

namespace kelmo {
namespace {

// Where each module was last found, by directory and name as asked: a node
// finds its module where the listener found it with a stat, not a scan of
// the directory.
std::map<std::pair<std::string, std::string>, std::filesystem::path> &found_before()
{
    static std::map<std::pair<std::string, std::string>, std::filesystem::path> found;
    return found;
}

bool regular_file(const std::filesystem::path &file)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::status(file, ec));
}

// Files loaded by preload_module and not yet taken over, with their entry
// looked up there too; process-wide, as what the dynamic loader holds is.
// Keyed by the path's text: a node then looks nothing up that the listener
// has not (each first look-up would be bound, at some cost, in every node).
struct Preloaded {
    void *handle = nullptr;
    KelmoModuleEntry entry = nullptr;
};

std::map<std::string, Preloaded> &preloaded()
{
    static std::map<std::string, Preloaded> handles;
    return handles;
}

Preloaded take_preloaded(const std::filesystem::path &file)
{
    auto it = preloaded().find(file.native());
    if (it == preloaded().end()) return {};
    const Preloaded taken = it->second;
    preloaded().erase(it);
    return taken;
}

KelmoModuleEntry entry_of(void *handle)
{
    return reinterpret_cast<KelmoModuleEntry>(dlsym(handle, KELMO_MODULE_ENTRY_NAME));
}

// Modules that have run: each is unloaded before the next module is
// loaded, not when it ends, so a node that ends after its last module
// leaves the unmapping to its exit.
std::vector<void *> &spent()
{
    static std::vector<void *> handles;
    return handles;
}

// All of them, so whichever module comes next (the same file under another
// name too) starts from a fresh image.
void unload_spent()
{
    for (void *handle : spent()) dlclose(handle);
    spent().clear();
}

}  // namespace

std::optional<std::filesystem::path> find_module(const std::filesystem::path &dir,
                                                 const std::string &name)
{
    if (!is_plain_file_name(name)) return std::nullopt;
    const std::string file = name + ".so";
    // The exact spelling still comes first, as find_file_nocase has it.
    if (regular_file(dir / file)) return dir / file;
    auto &found = found_before();
    const auto key = std::make_pair(dir.string(), name);
    if (auto it = found.find(key); it != found.end() && regular_file(it->second)) return it->second;
    auto path = find_file_nocase(dir, file);
    if (path) found[key] = *path;
    else found.erase(key);
    return path;
}

std::filesystem::path default_module_dir()
{
    return private_lib_directory() / "modules";
}

void preload_module(const std::filesystem::path &file)
{
    if (preloaded().count(file.native()) != 0) return;
    if (void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL))
        preloaded()[file.native()] = {handle, entry_of(handle)};
}

LoadedModule::LoadedModule(const std::filesystem::path &file)
{
    unload_spent();
    const Preloaded taken = take_preloaded(file);
    handle_ = taken.handle != nullptr ? taken.handle : dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw ModuleError(dlerror());
    entry_ = taken.handle != nullptr ? taken.entry : entry_of(handle_);
    if (entry_ == nullptr) {
        dlclose(handle_);
        throw ModuleError(file.string() + " has no " KELMO_MODULE_ENTRY_NAME);
    }
}

LoadedModule::~LoadedModule() { spent().push_back(handle_); }

}  // namespace kelmo
