#include "board/module_services.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "board/caller_name.h"
#include "board/ini_store.h"
#include "board/module_loader.h"
#include "board/screen_files.h"
#include "board/quoted.h"

namespace kelmo {
namespace {

std::string menu_event(int16_t number, const char *option, bool known)
{
    std::string event = "menu function " + std::to_string(number) + " " + in_quotes(option);
    return known ? event : event + " unknown";
}

// Column and row as a terminal accepts them.
int16_t screen_place(int16_t value) { return std::clamp<int16_t>(value, 1, 999); }

// The modules that turn away, with nothing shown, a caller who lacks a
// flag, and what the caller is not shown.
struct Admission {
    const char *module;
    uint32_t flag;
    const char *what;
};
const Admission kAdmissions[] = {
    {"kelmo", kChoiceScreenFlag, "choice screen"},
};

bool same_name(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Why the module showed the caller nothing, when it turned them away.
std::optional<std::string> turned_away(std::string_view module, const std::string &caller,
                                       uint32_t flags)
{
    for (const Admission &a : kAdmissions) {
        if (!same_name(module, a.module) || (flags & a.flag) != 0) continue;
        return "caller " + in_quotes(caller) + " lacks flag bit " +
               std::to_string(std::countr_zero(a.flag)) + " (value " + std::to_string(a.flag) +
               "): " + a.what + " not shown";
    }
    return std::nullopt;
}

// The board's own words on a fresh line of plain colours, whatever the
// module left on the screen and in force.
std::string farewell_line(std::string_view text)
{
    return "\x1b[0m\r\n\x1b[2K" + std::string(text) + "\r\n";
}

}  // namespace

// Output waiting beyond this much goes out even before the module waits.
constexpr size_t kOutputBatch = 64 * 1024;

ModuleServices::ModuleServices(SessionConfig config, CallerLink &link, ActivityLog &log, LocalKeys *keys)
    : config_(std::move(config)), link_(link), input_(link), log_(log),
      keys_(keys ? *keys : own_keys_)
{
    // Every way in checks the name first; a name that got past them must not
    // run a module under a name cut short.
    if (!user_record_fill(record_, config_.caller, config_.flags))
        throw std::invalid_argument("the caller's name " + in_quotes(config_.caller) +
                                    " does not fit the caller's record");
}

Status ModuleServices::status() const
{
    return caller_gone() ? Status::caller_gone : Status::go_on;
}

RunOutcome ModuleServices::run_module(const std::string &name)
{
    const std::string named = in_quotes(name);
    if (keys_.depth() > static_cast<size_t>(kMaxNesting)) {
        log_.write("module " + named + " refused: nested more than " +
                   std::to_string(kMaxNesting) + " deep");
        return RunOutcome::failed;
    }
    auto file = find_module(config_.modules_dir, name);
    if (!file) {
        log_.write("module " + named + " not found in " + config_.modules_dir.string());
        return RunOutcome::not_found;
    }
    try {
        // Its settings are checked once, however many keys it reads.
        const IniReadRound settings_round;
        LoadedModule module(*file);
        void *block[KELMO_DATA_BLOCK_ENTRIES] = {};
        block[KELMO_DATA_USER_RECORD] = record_.bytes;
        block[KELMO_DATA_SETTINGS_DIR] = config_.settings_dir_text.data();
        KelmoHostServices table = service_table(*this);
        log_.write("module " + named + " started");
        keys_.enter(name);
        int32_t result = module.entry()(&table, block, 0, nullptr);
        keys_.leave();
        flush();
        if (result == KELMO_ENTRY_UNKNOWN_VERSION) {
            log_.write("module " + named + " refused to run: it does not speak host interface version " +
                       std::to_string(KELMO_HOST_ABI_MAJOR) + "." +
                       std::to_string(KELMO_HOST_ABI_MINOR));
            return RunOutcome::unknown_version;
        }
    } catch (const ModuleError &e) {
        log_.write("module " + named + " cannot be loaded: " + e.what());
        return RunOutcome::failed;
    }
    if (caller_gone()) {
        log_.write("module " + named + " ended: caller gone");
        return RunOutcome::caller_gone;
    }
    if (auto why = turned_away(name, config_.caller, config_.flags)) log_.write(*why);
    log_.write("module " + named + " ended");
    return RunOutcome::ran;
}

bool ModuleServices::local_key(uint16_t key)
{
    return keys_.offer(key);
}

void ModuleServices::end_session(const std::string &reason, std::string_view farewell)
{
    if (caller_gone()) return;
    if (!farewell.empty()) {
        out_ += farewell;
        flush();
    }
    out_.clear();
    if (gone_reason_.empty()) gone_reason_ = reason;
}

void ModuleServices::check_link()
{
    if (input_.gone() && input_.empty() && pc_keys_.empty()) end_session(link_.gone_reason());
}

bool ModuleServices::out_of_time()
{
    if (caller_gone()) return true;
    const std::optional<Clock::time_point> known = std::exchange(known_now_, std::nullopt);
    const auto now = known ? *known : config_.now();
    if (config_.time_limit.count() > 0 && now - started_ >= config_.time_limit)
        end_session("time limit", farewell_line("Your time is up, goodbye."));
    else if (config_.idle_timeout.count() > 0 && now - last_key_ >= config_.idle_timeout)
        end_session("idle too long", farewell_line("Idle too long, goodbye."));
    return caller_gone();
}

bool ModuleServices::take_byte(char &byte)
{
    if (!input_.take(byte)) return false;
    if (key_activity_.push(byte)) last_key_ = config_.now();
    return true;
}

bool ModuleServices::take_key(char &key)
{
    key = 0;
    for (char byte = 0; pc_keys_.empty() && take_byte(byte);)
        pc_keys_ = to_pc_.push(std::string_view(&byte, 1));
    if (pc_keys_.empty()) return false;
    key = pc_keys_.front();
    pc_keys_.erase(0, 1);
    return true;
}

Status ModuleServices::send(std::string_view bytes)
{
    if (caller_gone()) return Status::go_on;
    out_ += bytes;
    if (out_.size() >= kOutputBatch) flush();
    return Status::go_on;
}

void ModuleServices::flush()
{
    if (out_.empty() || caller_gone()) return;
    bool sent = link_.send(out_);
    out_.clear();
    if (!sent) end_session(link_.gone_reason());
}

Status ModuleServices::print(std::string_view bytes) { return send(bytes); }

Status ModuleServices::poll_key(char &key)
{
    key = 0;
    if (out_of_time()) return Status::caller_gone;
    if (input_.empty()) flush();
    if (!take_key(key)) check_link();
    return key != 0 ? Status::go_on : status();
}

Status ModuleServices::delay(uint32_t milliseconds)
{
    // One clock read per idle step, this pause's: a wait that ran out tells
    // the time to the key poll that follows.
    auto now = config_.now();
    const auto deadline = now + std::chrono::milliseconds(milliseconds);
    if (!out_.empty()) {
        flush();
        now = config_.now();  // sending may have taken a while
    }
    while (!caller_gone()) {
        // Rounded up: a remainder under a microsecond is still waited for.
        auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - now);
        if (left.count() <= 0) break;
        if (!input_.pump(left)) check_link();
        if (input_.timed_out()) {
            known_now_ = deadline;  // the wait began after now and ran its whole time
            break;
        }
        now = config_.now();
    }
    return Status::go_on;
}

Status ModuleServices::goto_xy(int16_t column, int16_t row)
{
    return send("\x1b[" + std::to_string(screen_place(row)) + ";" +
                std::to_string(screen_place(column)) + "H");
}

Status ModuleServices::clear_eol() { return send("\x1b[K"); }

bool ModuleServices::settings_path(const char *path) const
{
    const std::string &dir = config_.settings_dir_text;
    std::string_view p(path);
    return p.size() > dir.size() && p.substr(0, dir.size()) == dir &&
           is_plain_file_name(std::string(p.substr(dir.size())));
}

std::string ModuleServices::read_setting(const std::string &path, std::string_view key) const
{
    if (key != config_.caller || !is_utf8(key)) return ini_read(path, key);
    const auto entry = find_caller_line(path, key);
    return entry ? entry->value : std::string();
}

Status ModuleServices::read_ini(const char *path, const char *key, char *buffer, int16_t size)
{
    buffer[0] = '\0';
    if (size <= 0) return Status::go_on;
    if (!settings_path(path)) {
        log_.write("settings file " + in_quotes(path) + " refused: not in the settings directory");
        return Status::go_on;
    }
    try {
        std::string value = read_setting(path, key);
        size_t n = std::min(value.size(), static_cast<size_t>(size));
        std::memcpy(buffer, value.data(), n);
        buffer[n] = '\0';
    } catch (const IniError &e) {
        log_.write(std::string("settings read as missing: ") + e.what());
    }
    return Status::go_on;
}

Status ModuleServices::write_ini(const char *path, const char *key, const char *value)
{
    std::string failure;
    if (!settings_path(path)) {
        failure = in_quotes(path) + " is not in the settings directory";
    } else {
        try {
            ini_write(path, key, value);
            log_.write("stored " + in_quotes(key) + "=" + in_quotes(value) + " in " + path);
            return Status::go_on;
        } catch (const IniError &e) {
            failure = e.what();
        }
    }
    const std::string said = "cannot store " + in_quotes(key) + ": " + failure;
    log_.write(said);
    std::cerr << "bbs-host: " << escape_controls(said) << "\n";
    store_failed_ = true;
    send("\r\nYour choice could not be saved.\r\n");
    return Status::go_on;
}

Status ModuleServices::menu_function(int16_t number, const char *option)
{
    const MenuFunction *function = find_menu_function(number);
    log_.write(menu_event(number, option, function != nullptr));
    if (function == nullptr) return Status::go_on;
    return function->perform(*this, option);
}

Status ModuleServices::install_handler(int16_t kind, KelmoKeyHandler handler, void *context)
{
    if (kind == KELMO_HANDLER_LOCAL_KEY) keys_.install(handler, context);
    return Status::go_on;
}

Status ModuleServices::show_begin() { return Status::go_on; }

Status ModuleServices::show_file(const char *name, const char *) { return show_screen(name); }

Status ModuleServices::show_end() { return Status::go_on; }

void ModuleServices::service_failed(const char *what)
{
    log_.write(std::string("host failure, session ended: ") + what);
    end_session("host failure");
}

Status ModuleServices::show_screen(const std::string &name)
{
    if (!is_plain_file_name(name)) {
        log_.write("screen file " + in_quotes(name) + " refused: not a plain file name");
        return Status::go_on;
    }
    auto file = find_screen_file(config_.screens_dir, name);
    if (const char *why = file ? private_screen(name, *file) : nullptr) {
        log_.write("screen file " + in_quotes(name) + " refused: " + why);
        return Status::go_on;
    }
    if (!file) {
        log_.write("screen file " + in_quotes(name) + " not found in " +
                   config_.screens_dir.string());
        return Status::go_on;
    }
    try {
        ScreenFile screen(*file);
        for (std::string_view piece; !caller_gone() && !(piece = screen.next()).empty();) send(piece);
    } catch (const std::exception &e) {
        log_.write("screen file " + in_quotes(name) + " cannot be read: " + e.what());
    }
    return Status::go_on;
}

const char *ModuleServices::private_screen(const std::string &name, const std::filesystem::path &file) const
{
    std::string lower = name;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto ends_with = [&](std::string_view tail) {
        return lower.size() >= tail.size() && lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (lower == "zul!kit.ini" || lower == "kelmo!.ini") return "a settings file";
    if (ends_with(".lock") || ends_with(".tmp")) return "a lock or temporary file";
    std::error_code ec;
    for (const std::filesystem::path &secret : config_.private_files)
        if (std::filesystem::equivalent(file, secret, ec)) return "a private file of the board";
    return nullptr;
}

Status ModuleServices::send_text(std::string_view text) { return send(text); }

Status ModuleServices::wait_for_key()
{
    flush();
    for (char key = 0; !out_of_time();) {
        if (take_key(key)) return Status::go_on;
        check_link();
        if (!caller_gone()) input_.pump(std::chrono::seconds(1));
    }
    return Status::caller_gone;
}

Status ModuleServices::run_nested(const std::string &module)
{
    run_module(module);
    return Status::go_on;
}

Status ModuleServices::run_door(const std::string &name)
{
    flush();
    const Status status = kelmo::run_door(*this, name);
    // What a socket door left unread is the caller's typing from now on; a
    // connection closed with it unread would be reset, losing what was sent.
    if (!caller_gone()) {
        input_.pump(std::chrono::microseconds(0));
        check_link();
    }
    return status;
}

std::chrono::microseconds ModuleServices::until_out_of_time() const
{
    using std::chrono::microseconds;
    const auto now = config_.now();
    auto left = microseconds::max();
    if (config_.time_limit.count() > 0)
        left = std::min(left, std::chrono::ceil<microseconds>(started_ + config_.time_limit - now));
    if (config_.idle_timeout.count() > 0)
        left = std::min(left, std::chrono::ceil<microseconds>(last_key_ + config_.idle_timeout - now));
    return std::max(left, microseconds(0));
}

DoorSession::Caller ModuleServices::door_caller() const
{
    Caller caller{config_.caller, config_.node, config_.settings_dir_text, &config_.terminal, std::nullopt};
    if (config_.time_limit.count() > 0)
        caller.time_left = std::max(std::chrono::microseconds(0),
                                    std::chrono::ceil<std::chrono::microseconds>(
                                        started_ + config_.time_limit - config_.now()));
    return caller;
}

void ModuleServices::door_log(const std::string &event) { log_.write(event); }

bool ModuleServices::door_send(std::string_view bytes)
{
    send(bytes);
    flush();
    return !caller_gone();
}

bool ModuleServices::door_wait(std::string &keys, bool read, std::chrono::microseconds wait)
{
    if (out_of_time()) return false;
    wait = std::min(wait, until_out_of_time());
    if (read) {
        if (input_.empty() && !input_.pump(wait)) check_link();
        for (char byte = 0; keys.size() < InputQueue::kCapacity && take_byte(byte);) keys += byte;
        check_link();
    } else {
        std::string none;
        if (!link_.receive(none, 0, wait)) end_session(link_.gone_reason());
    }
    return !out_of_time();
}

bool ModuleServices::door_wake(WakeSources *extra) { return link_.wake_also(extra); }

}  // namespace kelmo
