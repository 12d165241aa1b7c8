// A host for module tests: records every host call in order, keeps virtual
// time (delay advances it, nothing sleeps), delivers scripted characters and
// local-console keys at chosen virtual times, and keeps settings files in
// memory.  Modules run through the real binding and service table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "board/host_side.h"
#include "host/user_record.h"

namespace kelmo::test {

// One host call: op and its arguments.  Made by the named constructors
// below, never by position.
struct Call {
    std::string op{};
    std::string text{};
    std::string text2{};
    std::string text3{};
    int32_t a = 0;
    int32_t b = 0;
    uint64_t at_ms = 0;  // virtual time of the call

    bool operator==(const Call &o) const
    {
        return op == o.op && text == o.text && text2 == o.text2 &&
               text3 == o.text3 && a == o.a &&
               b == o.b;
    }
};
std::ostream &operator<<(std::ostream &out, const Call &call);

Call print(std::string text);
Call poll(int32_t result);
Call delay(int32_t ms);
Call goto_xy(int32_t column, int32_t row);
Call clear_eol();
Call read_ini(std::string path, std::string key, int32_t size);
Call write_ini(std::string path, std::string key, std::string value);
Call menu_function(int32_t number, std::string option);
Call install_handler(int32_t kind);
Call show_begin();
Call show_file(std::string name, std::string text);
Call show_end();
// A local key handed to the module's handler, and whether it kept it.
Call local_key_handed(int32_t key, int32_t kept);
Call service_failed(std::string what);

// The settings paths the recording host's modules form from its settings
// directory text.
inline const std::string kSettingsDir = "C:\\BBS\\";
inline const std::string kKit = kSettingsDir + "ZUL!KIT.INI";
inline const std::string kChoices = kSettingsDir + "KELMO!.INI";

class RecordingHost : public HostSide {
public:
    // Settings directory text handed to modules.
    std::string settings_dir = kSettingsDir;

    // Characters the caller types, arriving at virtual time at_ms.
    void type(const std::string &chars, uint64_t at_ms = 0);
    // Characters that arrive, after everything typed so far, just before the
    // host_poll_key call numbered poll (counting from 1 over the whole run):
    // for input landing between two polls made at the same virtual time.
    void type_at_poll(const std::string &chars, uint64_t poll);
    // Typed characters no poll has taken yet.
    size_t keys_waiting() const { return input_.size() - next_input_; }
    // A key typed at the local console at virtual time at_ms; the host hands
    // it to the installed handler from inside the next host call.
    void local_key(uint16_t key, uint64_t at_ms = 0);
    // From this virtual time on every service reports the caller gone.
    void hang_up_at(uint64_t at_ms) { hang_up_ms_ = at_ms; }

    void set_ini(const std::string &path, const std::string &key,
                 const std::string &value);
    bool has_ini(const std::string &path, const std::string &key) const;
    std::string ini(const std::string &path, const std::string &key) const;

    // Called for each menu function, after it was recorded.
    std::function<void(int16_t, const std::string &)> on_menu_function;

    struct RunResult {
        int32_t entry_result;
        bool returned;  // false when the module ended through host_exit
    };
    // Runs main_routine as the module for the caller name with flags.
    RunResult run(std::function<void()> main_routine, const std::string &name = "Ann Smith",
                  uint32_t flags = kChoiceScreenFlag);
    // Calls a module entry, as a loaded plug-in's, with this host's table.
    int32_t enter(int32_t (*entry)(const KelmoHostServices *, void *const *,
                                   int32_t, char **),
                  const std::string &name, uint32_t flags,
                  uint16_t abi_major = KELMO_HOST_ABI_MAJOR);

    const std::vector<Call> &calls() const { return calls_; }
    // The calls with op, in order.
    std::vector<Call> calls_of(const std::string &op) const;
    size_t count(const std::string &op) const;
    // What the caller's terminal received: printed bytes, goto_xy as CUP and
    // clear_eol as EL.
    const std::string &terminal_bytes() const { return terminal_; }
    uint64_t now() const { return now_ms_; }
    void clear_calls() { calls_.clear(); }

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

private:
    Status record(Call call);
    void sort_input();

    std::vector<Call> calls_;
    std::string terminal_;
    struct Arrival {
        uint64_t at_ms;
        uint64_t at_poll;
        char c;
    };
    std::vector<Arrival> input_;
    size_t next_input_ = 0;
    std::vector<std::pair<uint64_t, uint16_t>> local_keys_;
    size_t next_local_key_ = 0;
    KelmoKeyHandler handler_ = nullptr;
    void *handler_context_ = nullptr;
    uint64_t now_ms_ = 0;
    uint64_t hang_up_ms_ = 600'000;  // ends a module that would loop forever
    uint64_t polls_ = 0;
    std::map<std::pair<std::string, std::string>, std::string> ini_;
    UserRecord record_{};
    std::string dir_text_;
};

}  // namespace kelmo::test
