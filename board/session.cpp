#include "board/session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "board/ini_store.h"
#include "board/module_loader.h"
#include "board/screen_files.h"

namespace kelmo {
namespace {

std::string menu_event(int16_t number, const char *option, bool known)
{
    std::string event = "menu function " + std::to_string(number) + " " + log_quoted(option);
    return known ? event : event + " unknown";
}

// Column and row as a terminal accepts them.
int16_t screen_place(int16_t value) { return std::clamp<int16_t>(value, 1, 999); }

}  // namespace

Session::Session(SessionConfig config, CallerLink &link, ActivityLog &log,
                 std::ofstream *capture)
    : config_(std::move(config)), link_(link), input_(link), log_(log), capture_(capture)
{
    user_record_fill(record_, config_.caller.c_str(), config_.flags);
}

Status Session::status() const
{
    return caller_gone() ? Status::caller_gone : Status::go_on;
}

RunOutcome Session::run_module(const std::string &name)
{
    const std::string quoted = log_quoted(name);
    if (hooks_.size() > static_cast<size_t>(kMaxNesting)) {
        log_.write("module " + quoted + " refused: nested more than " +
                   std::to_string(kMaxNesting) + " deep");
        return RunOutcome::failed;
    }
    auto file = find_module(config_.modules_dir, name);
    if (!file) {
        log_.write("module " + quoted + " not found in " + config_.modules_dir.string());
        return RunOutcome::not_found;
    }
    try {
        LoadedModule module(*file);
        void *block[KELMO_DATA_BLOCK_ENTRIES] = {};
        block[KELMO_DATA_USER_RECORD] = record_.bytes;
        block[KELMO_DATA_SETTINGS_DIR] = config_.settings_dir_text.data();
        KelmoHostServices table = service_table(*this);
        log_.write("module " + quoted + " started");
        hooks_.emplace_back();
        int32_t result = module.entry()(&table, block, 0, nullptr);
        hooks_.pop_back();
        if (result == KELMO_ENTRY_UNKNOWN_VERSION) {
            log_.write("module " + quoted + " refused to run: it does not speak host interface version " +
                       std::to_string(KELMO_HOST_ABI_VERSION));
            return RunOutcome::unknown_version;
        }
    } catch (const ModuleError &e) {
        log_.write("module " + quoted + " cannot be loaded: " + e.what());
        return RunOutcome::failed;
    }
    if (caller_gone()) {
        log_.write("module " + quoted + " ended: caller gone");
        return RunOutcome::caller_gone;
    }
    log_.write("module " + quoted + " ended");
    return RunOutcome::ran;
}

bool Session::local_key(uint16_t key)
{
    if (hooks_.empty() || hooks_.back().handler == nullptr) return false;
    return hooks_.back().handler(hooks_.back().context, key) == 1;
}

Status Session::send(std::string_view bytes)
{
    if (caller_gone()) return Status::caller_gone;
    if (capture_ != nullptr) capture_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!link_.send(bytes)) link_lost_ = true;
    return status();
}

Status Session::print(std::string_view bytes) { return send(bytes); }

Status Session::poll_key(char &key)
{
    key = 0;
    if (caller_gone()) return Status::caller_gone;
    key = input_.poll();
    return status();
}

Status Session::delay(uint32_t milliseconds)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = clock::now(); now < deadline; now = clock::now()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (!input_.pump(left)) return Status::caller_gone;
    }
    return status();
}

Status Session::goto_xy(int16_t column, int16_t row)
{
    return send("\x1b[" + std::to_string(screen_place(row)) + ";" +
                std::to_string(screen_place(column)) + "H");
}

Status Session::clear_eol() { return send("\x1b[K"); }

Status Session::read_ini(const char *path, const char *key, char *buffer, int16_t size)
{
    buffer[0] = '\0';
    if (size <= 0) return status();
    try {
        std::string value = ini_read(path, key);
        size_t n = std::min(value.size(), static_cast<size_t>(size));
        std::memcpy(buffer, value.data(), n);
        buffer[n] = '\0';
    } catch (const IniError &e) {
        log_.write(std::string("settings read as missing: ") + e.what());
    }
    return status();
}

Status Session::write_ini(const char *path, const char *key, const char *value)
{
    if (caller_gone()) return Status::caller_gone;
    try {
        ini_write(path, key, value);
        log_.write("stored " + log_quoted(key) + "=" + log_quoted(value) + " in " + path);
    } catch (const IniError &e) {
        log_.write("cannot store " + log_quoted(key) + ": " + e.what());
    }
    return status();
}

Status Session::menu_function(int16_t number, const char *option)
{
    const MenuFunction *function = find_menu_function(number);
    log_.write(menu_event(number, option, function != nullptr));
    if (function == nullptr || caller_gone()) return status();
    return function->perform(*this, option);
}

Status Session::install_handler(int16_t kind, KelmoKeyHandler handler, void *context)
{
    if (kind == KELMO_HANDLER_LOCAL_KEY && !hooks_.empty())
        hooks_.back() = {handler, context};
    return status();
}

Status Session::show_begin() { return status(); }

Status Session::show_file(const char *name, const char *) { return show_screen(name); }

Status Session::show_end() { return status(); }

void Session::service_failed(const char *what)
{
    log_.write(std::string("host failure, session ended: ") + what);
    link_lost_ = true;
}

Status Session::show_screen(const std::string &name)
{
    if (!is_plain_file_name(name)) {
        log_.write("screen file " + log_quoted(name) + " refused: not a plain file name");
        return status();
    }
    auto file = find_screen_file(config_.screens_dir, name);
    if (!file) {
        log_.write("screen file " + log_quoted(name) + " not found in " +
                   config_.screens_dir.string());
        return status();
    }
    try {
        return send(screen_file_bytes(*file));
    } catch (const std::exception &e) {
        log_.write("screen file " + log_quoted(name) + " cannot be read: " + e.what());
    }
    return status();
}

Status Session::send_text(std::string_view text) { return send(text); }

Status Session::wait_for_key()
{
    char c = 0;
    return input_.next(c) ? status() : Status::caller_gone;
}

Status Session::run_nested(const std::string &module)
{
    run_module(module);
    return status();
}

}  // namespace kelmo
