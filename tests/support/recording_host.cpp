/*
 * Plays the host to a module under test, keeping each service call as a Call that tests can
 * inspect and print. A test first queues keys and settings, then run enters the routine through
 * the module binding, whose service calls arrive at the methods here. Nearly all of them go
 * through record, which hands over due local keys, stamps and stores the call and says whether the
 * caller is still there. Time is simulated and moves forward in delay, so keys and a hang-up set
 * for later come due as the module waits.
 */
#include "tests/support/recording_host.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <cstring>

#include "board/activity_log.h"
#include "board/quoted.h"
#include "host/host.h"

namespace kelmo::test {
namespace {

// A module that polls this often without waiting is stuck.
constexpr uint64_t kPollLimit = 50'000'000;

// The binding takes a plain function: the routine of the run in progress.
bool returned_normally = false;
// Points at the parameter of run, so it may be used only while that run is in progress.
const std::function<void()> *routine_under_test = nullptr;

// The mark is set only if the routine returns by itself. An exit that skips the rest of this
// function leaves it false, which is how run tells the two endings apart.
void run_and_mark()
{
    (*routine_under_test)();
    returned_normally = true;
}

int32_t entry_under_test(const KelmoHostServices *services, void *const *block, int32_t,
                         char **)
{
    return host_binding_run(services, block, run_and_mark);
}

}  // namespace

std::ostream &operator<<(std::ostream &out, const Call &c)
{
    out << c.op;
    // Ops listed here print their text even when it is empty, so an empty argument stays visible
    // in a test's failure message.
    if (!c.text.empty() || c.op == "print" || c.op == "read_ini" ||
        c.op == "write_ini" || c.op == "menu_function" || c.op == "show_file")
        out << ' ' << in_quotes(c.text);
    if (!c.text2.empty() || c.op == "show_file" || c.op == "write_ini")
        out << ' ' << in_quotes(c.text2);
    if (c.op == "write_ini") out << ' ' << in_quotes(c.text3);
    // The number is printed according to the op, not its value, so a zero isn't lost: poll(0)
    // gives "poll 0", while show_end() gives just "show_end".
    if (c.op == "poll" || c.op == "delay" || c.op == "goto_xy" ||
        c.op == "read_ini" || c.op == "menu_function" ||
        c.op == "install_handler" || c.op == "local_key")
        out << ' ' << c.a;
    if (c.op == "goto_xy" || c.op == "local_key") out << ' ' << c.b;
    return out;
}

// These builders serve both the tests' expected calls and the recorder, so the two fill the same
// fields for an op. They leave the time alone; record sets it.
Call print(std::string text) { return {.op = "print", .text = std::move(text)}; }
Call poll(int32_t result) { return {.op = "poll", .a = result}; }
Call delay(int32_t ms) { return {.op = "delay", .a = ms}; }
Call goto_xy(int32_t column, int32_t row) { return {.op = "goto_xy", .a = column, .b = row}; }
Call clear_eol() { return {.op = "clear_eol"}; }
Call read_ini(std::string path, std::string key, int32_t size)
{
    return {.op = "read_ini", .text = std::move(path), .text2 = std::move(key), .a = size};
}
Call write_ini(std::string path, std::string key, std::string value)
{
    return {.op = "write_ini", .text = std::move(path), .text2 = std::move(key),
            .text3 = std::move(value)};
}
Call menu_function(int32_t number, std::string option)
{
    return {.op = "menu_function", .text = std::move(option), .a = number};
}
Call install_handler(int32_t kind) { return {.op = "install_handler", .a = kind}; }
Call show_begin() { return {.op = "show_begin"}; }
Call show_file(std::string name, std::string text)
{
    return {.op = "show_file", .text = std::move(name), .text2 = std::move(text)};
}
Call show_end() { return {.op = "show_end"}; }
Call local_key_handed(int32_t key, int32_t kept) { return {.op = "local_key", .a = key, .b = kept}; }
Call service_failed(std::string what) { return {.op = "service_failed", .text = std::move(what)}; }

void RecordingHost::type(const std::string &chars, uint64_t at_ms)
{
    // Each character is an arrival of its own, as poll_key hands out one at a time. The 0 means
    // that no particular poll has to be reached.
    for (char c : chars) input_.push_back({at_ms, 0, c});
    sort_input();
}

void RecordingHost::sort_input()
{
    // Only the unread tail is sorted, since next_input_ counts the entries already taken. The sort
    // is stable, so characters due at the same moment keep the order they were typed in.
    std::stable_sort(input_.begin() + static_cast<long>(next_input_), input_.end(),
                     [](const Arrival &x, const Arrival &y) {
                         return x.at_ms < y.at_ms || (x.at_ms == y.at_ms && x.at_poll < y.at_poll);
                     });
}

void RecordingHost::type_at_poll(const std::string &chars, uint64_t poll)
{
    // Takes the latest time queued so far, so these characters sort behind earlier input. With
    // input queued for 500 ms, type_at_poll("q", 3) needs both 500 ms and the third poll: if that
    // poll comes at 200 ms, q still waits for the clock.
    uint64_t after = 0;
    for (const Arrival &a : input_) after = std::max(after, a.at_ms);
    for (char c : chars) input_.push_back({after, poll, c});
    sort_input();
}

void RecordingHost::local_key(uint16_t key, uint64_t at_ms)
{
    local_keys_.emplace_back(at_ms, key);
    // As with typed input, keys already handed over stay in place and equal times keep their
    // order.
    std::stable_sort(local_keys_.begin() + static_cast<long>(next_local_key_),
                     local_keys_.end(),
                     [](auto &x, auto &y) { return x.first < y.first; });
}

void RecordingHost::set_ini(const std::string &path, const std::string &key,
                            const std::string &value)
{
    ini_[{path, key}] = value;
}

bool RecordingHost::has_ini(const std::string &path, const std::string &key) const
{
    return ini_.count({path, key}) != 0;
}

std::string RecordingHost::ini(const std::string &path, const std::string &key) const
{
    auto it = ini_.find({path, key});
    // A missing key and an empty value look the same here; has_ini tells them apart.
    return it == ini_.end() ? std::string() : it->second;
}

RecordingHost::RunResult RecordingHost::run(std::function<void()> main_routine,
                                            const std::string &name, uint32_t flags)
{
    // main_routine lives in this call, so the pointer to it is good only while enter runs. The
    // earlier pointer is put back when enter returns.
    const std::function<void()> *outer = routine_under_test;
    routine_under_test = &main_routine;
    // Cleared first, so a run that is cut short can't show the mark of the one before.
    returned_normally = false;
    int32_t result = enter(entry_under_test, name, flags);
    routine_under_test = outer;
    return {result, returned_normally};
}

int32_t RecordingHost::enter(int32_t (*entry)(const KelmoHostServices *,
                                              void *const *, int32_t, char **),
                             const std::string &name, uint32_t flags,
                             uint16_t abi_major)
{
    // A name that doesn't fit throws before the entry is called, so the module never sees a
    // half-made record.
    if (!user_record_fill(record_, name, flags)) throw std::invalid_argument("name does not fit: " + name);
    // The data block holds non-const pointers, so the module is given this copy and not
    // settings_dir itself.
    dir_text_ = settings_dir;
    void *block[KELMO_DATA_BLOCK_ENTRIES] = {};
    block[KELMO_DATA_USER_RECORD] = record_.bytes;
    block[KELMO_DATA_SETTINGS_DIR] = dir_text_.data();
    KelmoHostServices table = service_table(*this);
    // Replaces the version service_table filled in, so a test can show the module a different
    // major version.
    table.abi_major = abi_major;
    int32_t result = entry(&table, block, 0, nullptr);
    // The handler belongs to the module that has just finished, so calls recorded later must not
    // reach it.
    handler_ = nullptr;
    return result;
}

std::vector<Call> RecordingHost::calls_of(const std::string &op) const
{
    std::vector<Call> out;
    for (const Call &c : calls_)
        if (c.op == op) out.push_back(c);
    return out;
}

size_t RecordingHost::count(const std::string &op) const
{
    return static_cast<size_t>(std::count_if(
        calls_.begin(), calls_.end(), [&](const Call &c) { return c.op == op; }));
}

// Records the call after handing due local keys to the handler, as a host
// does from inside its own calls.
Status RecordingHost::record(Call call)
{
    // Due keys are logged ahead of the call that delivers them. A key set for 100 ms is not handed
    // over by a delay(100) begun at 0, which is recorded before the clock moves, but by the next
    // call, stamped 100. With no handler installed, keys stay queued.
    while (handler_ != nullptr && next_local_key_ < local_keys_.size() &&
           local_keys_[next_local_key_].first <= now_ms_) {
        // The index moves on before the handler runs, so a service call made inside the handler
        // can't deliver the same key again.
        uint16_t key = local_keys_[next_local_key_++].second;
        int16_t kept = handler_(handler_context_, key);
        Call handed = local_key_handed(key, kept);
        handed.at_ms = now_ms_;
        calls_.push_back(std::move(handed));
    }
    call.at_ms = now_ms_;
    calls_.push_back(std::move(call));
    // The call is stored even when the caller is gone. The poll limit ends a loop that never
    // delays and so would never reach the hang-up time: poll 50,000,000 still goes on, the next
    // one does not.
    return now_ms_ >= hang_up_ms_ || polls_ > kPollLimit ? Status::caller_gone
                                                        : Status::go_on;
}

Status RecordingHost::print(std::string_view bytes)
{
    terminal_.append(bytes);
    // Qualified because a plain print would name this method, not the builder.
    return record(test::print(std::string(bytes)));
}

Status RecordingHost::poll_key(char &key)
{
    // Counted before the comparison, so the first poll is number 1.
    ++polls_;
    key = 0;
    // Only the front of the queue is checked, so an arrival not yet due holds back those behind
    // it. With nothing due, key stays 0.
    if (next_input_ < input_.size() && input_[next_input_].at_ms <= now_ms_ &&
        input_[next_input_].at_poll <= polls_)
        key = input_[next_input_++].c;
    // The cast gives the same record whether char is signed or not: byte 0xE9 is recorded as -23.
    return record(poll(static_cast<signed char>(key)));
}

Status RecordingHost::delay(uint32_t milliseconds)
{
    // Recorded before the clock moves, so the entry carries the time the delay began. With a
    // hang-up at 500 ms, a delay(1000) begun at 0 still returns go_on and the next call reports
    // the caller gone.
    Status status = record(test::delay(static_cast<int32_t>(milliseconds)));
    now_ms_ += milliseconds;
    return status;
}

Status RecordingHost::goto_xy(int16_t column, int16_t row)
{
    // The escape sequence takes the row first: goto_xy(5, 2) adds ESC[2;5H. terminal_ holds the
    // raw bytes sent, not a drawn screen.
    terminal_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    return record(test::goto_xy(column, row));
}

Status RecordingHost::clear_eol()
{
    terminal_ += "\x1b[K";
    return record(test::clear_eol());
}

Status RecordingHost::read_ini(const char *path, const char *key,
                               char *buffer, int16_t size)
{
    std::string value = ini(path, key);
    size_t n = std::min(value.size(), static_cast<size_t>(std::max<int16_t>(size, 0)));
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return record(test::read_ini(path, key, size));
}

Status RecordingHost::write_ini(const char *path, const char *key,
                                const char *value)
{
    // Goes into the same map as set_ini, so a later read_ini or ini sees the new value.
    ini_[{path, key}] = value;
    return record(test::write_ini(path, key, value));
}

Status RecordingHost::menu_function(int16_t number, const char *option)
{
    // Recorded before the callback, so calls the callback causes come later in the log. The status
    // returned is the one from before it ran.
    Status status = record(test::menu_function(number, option));
    if (on_menu_function) on_menu_function(number, option);
    return status;
}

Status RecordingHost::install_handler(int16_t kind, KelmoKeyHandler handler,
                                      void *context)
{
    // The handler is stored before the call is recorded, so local keys already due reach it at
    // once and appear ahead of the install_handler entry. Other kinds are only recorded.
    if (kind == KELMO_HANDLER_LOCAL_KEY) {
        handler_ = handler;
        handler_context_ = context;
    }
    return record(test::install_handler(kind));
}

Status RecordingHost::show_begin() { return record(test::show_begin()); }

Status RecordingHost::show_file(const char *name, const char *text)
{
    // The text is kept in the call alone and isn't added to terminal_.
    return record(test::show_file(name, text));
}

Status RecordingHost::show_end() { return record(test::show_end()); }

void RecordingHost::service_failed(const char *what)
{
    // Bypasses record, so it hands over no local keys, sets no time and gives no status.
    calls_.push_back(test::service_failed(what));
}

}  // namespace kelmo::test
