// One caller's session: the host services that modules call, over one
// input queue and one output sink, with the settings files, screen files,
// menu functions and the activity log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/activity_log.h"
#include "board/caller_link.h"
#include "board/menu_functions.h"
#include "host/host_side.h"
#include "host/user_record.h"

namespace kelmo {

struct SessionConfig {
    std::string settings_dir_text;  // handed to modules; ends in '/'
    std::filesystem::path screens_dir;
    std::filesystem::path modules_dir;
    std::string caller;
    uint32_t flags = 0;
};

// Modules started from menu functions nest at most this deep.
inline constexpr int kMaxNesting = 4;

enum class RunOutcome { ran, caller_gone, not_found, failed, unknown_version };

class Session : public HostSide, public MenuHost {
public:
    // capture, when open, receives a copy of every byte sent to the caller.
    Session(SessionConfig config, CallerLink &link, ActivityLog &log,
            std::ofstream *capture = nullptr);

    // Loads and runs the named module for the caller.
    RunOutcome run_module(const std::string &name);
    bool caller_gone() const { return input_.gone() || link_lost_; }

    // Hands a key typed at the local console to the handler of the
    // innermost running module; true when the handler kept it.
    bool local_key(uint16_t key);

    Status print(std::string_view bytes) override;
    Status poll_key(char &key) override;
    Status delay(uint32_t milliseconds) override;
    Status goto_xy(int16_t column, int16_t row) override;
    Status clear_eol() override;
    Status read_ini(const char *path, const char *key, char *buffer,
                    int16_t size) override;
    Status write_ini(const char *path, const char *key,
                     const char *value) override;
    Status menu_function(int16_t number, const char *option) override;
    Status install_handler(int16_t kind, KelmoKeyHandler handler,
                           void *context) override;
    Status show_begin() override;
    Status show_file(const char *name, const char *text) override;
    Status show_end() override;
    void service_failed(const char *what) override;

    Status show_screen(const std::string &name) override;
    Status send_text(std::string_view text) override;
    Status wait_for_key() override;
    Status run_nested(const std::string &module) override;

private:
    struct KeyHook {
        KelmoKeyHandler handler = nullptr;
        void *context = nullptr;
    };

    Status status() const;
    Status send(std::string_view bytes);

    SessionConfig config_;
    CallerLink &link_;
    InputQueue input_;
    ActivityLog &log_;
    std::ofstream *capture_;
    UserRecord record_{};
    std::vector<KeyHook> hooks_;  // one per module run, innermost last
    bool link_lost_ = false;
};

}  // namespace kelmo
