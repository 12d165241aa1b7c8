// Finding and loading plug-in modules.  A module is "NAME.so" in the
// modules directory, NAME compared without regard to case.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/host_abi.h"

namespace kelmo {

struct ModuleError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The plug-in file for name, or nothing when there is none; a name that is
// not a plain file name (board/file_names.h) finds nothing.  A name found
// before under another spelling is looked for there first (a stat, where
// a lookup without regard to case reads the whole directory).
std::optional<std::filesystem::path> find_module(const std::filesystem::path &dir,
                                                 const std::string &name);

// The default modules directory: ../lib/kelmo/modules beside the running program.
std::filesystem::path default_module_dir();

// Loads the plug-in file now, so that processes forked from this one start
// with it loaded and resolved but never run: the first LoadedModule of the
// file in each of them takes that copy over instead of loading it again.
// Quietly does nothing when the file cannot be loaded (LoadedModule says why).
void preload_module(const std::filesystem::path &file);

// A loaded plug-in.  Once destroyed it is unloaded before the next one is
// loaded, so the next one of the same file starts from a fresh image; the
// last one of a process is left to its exit.
class LoadedModule {
public:
    // Throws ModuleError when the file cannot be loaded or has no entry.
    explicit LoadedModule(const std::filesystem::path &file);
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    KelmoModuleEntry entry() const { return entry_; }

private:
    void *handle_ = nullptr;
    KelmoModuleEntry entry_ = nullptr;
};

}  // namespace kelmo
