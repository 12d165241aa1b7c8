// The host services that modules call during one caller's session (the
// whole session is caller_session.h): over one input queue and one output
// sink, with the settings files, screen files, menu functions and the
// activity log.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/activity_log.h"
#include "board/charset.h"
#include "board/doors/run_door.h"
#include "board/link/caller_link.h"
#include "board/link/input_queue.h"
#include "board/link/key_activity.h"
#include "board/local_keys.h"
#include "board/menu_functions.h"
#include "board/host_side.h"
#include "host/user_record.h"

namespace kelmo {

// The steady clock as a function of ours, whose address may be taken.
inline std::chrono::steady_clock::time_point steady_now() noexcept { return std::chrono::steady_clock::now(); }

struct SessionConfig {
    std::string settings_dir_text;  // handed to modules; ends in '/'
    std::filesystem::path screens_dir;
    std::filesystem::path modules_dir;
    std::string caller;
    uint32_t flags = 0;
    // A caller who types nothing this long, or is on line this long, is
    // told so and the session ends as a hang-up; zero: never.
    std::chrono::microseconds idle_timeout{0};
    std::chrono::microseconds time_limit{0};
    // Files no menu function may show (the activity log, a users file).
    std::vector<std::filesystem::path> private_files = {};
    int node = 1;
    // What doors are told of the caller's terminal.
    CallerTerminal terminal = {};
    // Where the session reads the time: the idle and time limits, pauses,
    // a door's time left.  A plain function, as the idle step reads it
    // once a turn; tests give a clock of their own.
    std::chrono::steady_clock::time_point (*now)() noexcept = &steady_now;
};

// Modules started from menu functions nest at most this deep.
inline constexpr int kMaxNesting = 4;

enum class RunOutcome { ran, caller_gone, not_found, failed, unknown_version };

// Output is gathered and sent when the module waits (a key poll that finds
// nothing, a pause, a wait for a key) or ends: one write per key handled.
//
// A caller who is gone ends the module at its next key poll or wait for a
// key, as host_exit does; until then every other service does its work
// (settings read and stored, the log written), output is dropped and
// pauses return at once, so a choice confirmed just before hanging up is
// still stored.
class ModuleServices : public HostSide, public MenuHost, private DoorSession {
public:
    // keys, when given, holds the running modules' local-key handlers for
    // the layers under the session (the node's watch); else the session
    // keeps its own.
    ModuleServices(SessionConfig config, CallerLink &link, ActivityLog &log, LocalKeys *keys = nullptr);

    // Loads and runs the named module for the caller.
    RunOutcome run_module(const std::string &name);
    bool caller_gone() const { return !gone_reason_.empty(); }
    // Why the caller is gone: "hang-up", "SIGTERM", "idle too long", ...
    const std::string &gone_reason() const { return gone_reason_; }
    // A store that failed: said to the caller, the log and standard error.
    bool store_failed() const { return store_failed_; }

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
    Status run_door(const std::string &name) override;

private:
    using Clock = std::chrono::steady_clock;

    Status status() const;
    // Output gathered for the caller; dropped once the caller is gone.
    Status send(std::string_view bytes);
    void flush();
    // Notes the link's end once input shows it.
    void check_link();
    // Ends the session for reason, telling the caller farewell first.
    void end_session(const std::string &reason, std::string_view farewell = {});
    // Ends the session when the idle time or the time limit ran out.
    bool out_of_time();
    // Takes a queued byte, noting the caller's activity when it is a key.
    bool take_byte(char &byte);
    // The next key for a module: the queue's UTF-8 as PC bytes, a
    // character the set lacks as '?'.
    bool take_key(char &key);
    // How long until the idle time or the time limit runs out.
    std::chrono::microseconds until_out_of_time() const;

    Caller door_caller() const override;
    void door_log(const std::string &event) override;
    bool door_send(std::string_view bytes) override;
    bool door_wait(std::string &keys, bool read, std::chrono::microseconds wait) override;
    bool door_wake(WakeSources *extra) override;
    // The value of key in the settings file path, "" when missing.  A key
    // that is the caller's name is also found under the PC bytes of it, as
    // lines were stored before keys were read as UTF-8.
    std::string read_setting(const std::string &path, std::string_view key) const;
    // The path a module gave names a file of the settings directory.
    bool settings_path(const char *path) const;
    // Why a screen file may not be shown, or nullptr.
    const char *private_screen(const std::string &name,
                               const std::filesystem::path &file) const;

    SessionConfig config_;
    CallerLink &link_;
    InputQueue input_;
    ActivityLog &log_;
    UserRecord record_{};
    LocalKeys own_keys_;
    LocalKeys &keys_;
    std::string out_;
    std::string gone_reason_;
    bool store_failed_ = false;
    Clock::time_point started_ = config_.now();
    Clock::time_point last_key_ = started_;
    // A time already known to have passed (a pause waited out), taken in
    // place of a clock read by the next check of the time left.
    std::optional<Clock::time_point> known_now_;
    KeyActivity key_activity_;  // which bytes taken are keys, for the idle clock
    Utf8ToCp437 to_pc_;         // keys as modules read them
    std::string pc_keys_;       // taken and not yet handed to the module
};

}  // namespace kelmo
