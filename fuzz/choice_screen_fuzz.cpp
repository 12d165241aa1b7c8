// The choice screen's key loop over fuzzed keys in the recording host.
// Input: a mode byte, a stored-tags byte, then the keys.
//   mode bit 0:    0 all keys typed at once; 1 the keys come in pairs
//                  (gap, key), each key gap virtual ms after the one before
//   mode bits 1-3: "Delay", one of kDelays
//   mode bits 4-5: the wipe drawn
//   mode bit 6:    a stored choice line, from the tags byte (bit n: item
//                  n + 1; bit 5 cuts the line short)
// The caller hangs up once every key is taken and the loop idles, which ends
// a run that neither stored nor left.  Typed at once, the keys
// have one outcome the documented keys determine; kExpected works it out.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <regex>
#include <string>

#include "editor/choice_screen.h"
#include "fuzz/fuzz_support.h"
#include "kit/keys.h"
#include "kit/wipe.h"
#include "tests/support/recording_host.h"

namespace {

using kelmo::test::Call;
using kelmo::test::RecordingHost;

constexpr size_t kMaxKeys = 256;
constexpr const char *kKit = "C:\\BBS\\ZUL!KIT.INI";
constexpr const char *kChoices = "C:\\BBS\\KELMO!.INI";
constexpr const char *kName = "Ann Smith";
constexpr const char *kDelays[] = {"1", "3", "0", "-2", "8", "2", "", "5"};
int wipe_drawn = 0;

// Hangs up at the first idle step (the key loop's 1 ms pause) once every
// typed key has been taken: nothing can happen after it but more idling.
class Caller : public RecordingHost {
public:
    kelmo::Status delay(uint32_t milliseconds) override
    {
        if (milliseconds == 1 && keys_waiting() == 0) hang_up_at(now());
        return RecordingHost::delay(milliseconds);
    }
};

void configure(RecordingHost &host, uint8_t mode)
{
    for (int n = 1; n <= kItems; ++n) {
        const std::string i = std::to_string(n);
        host.set_ini(kKit, "Line" + i, "Item " + i);
        host.set_ini(kKit, "SLine" + i, "S" + i);
        host.set_ini(kKit, "CurX" + i, "10");
        host.set_ini(kKit, "CurY" + i, std::to_string(4 + n));
        host.set_ini(kKit, "TagX" + i, "8");
        host.set_ini(kKit, "TagY" + i, std::to_string(4 + n));
    }
    for (const auto &[key, value] : {std::pair{"color", "11"}, {"Lx", "2"}, {"Ly", "22"},
                                     {"ColTag", "15"}, {"ColNotTag", "7"}, {"TagChar", "*"},
                                     {"TagColor", "14"}})
        host.set_ini(kKit, key, value);
    host.set_ini(kKit, "Delay", kDelays[(mode >> 1) & 7]);
}

// The keys as the caller's screen documents them, typed all at once: each
// poll takes the next byte.  An Escape waits 1000 polls for more; "[" after
// it pauses, then a letter ends a cursor key (its letter is then the key);
// an Escape left as the key looks 92 polls for a late "[", then leaves.
class Expected {
public:
    Expected(std::string keys, int16_t tags[kItems]) : queue_(keys.begin(), keys.end())
    {
        for (int n = 0; n < kItems; ++n) tags_[n] = tags[n];
    }

    // The stored line, or nullopt when the run ends without storing.
    std::optional<std::string> outcome()
    {
        int item = 0;
        for (;;) {
            int key = read();
            if (key == 0) {
                if (queue_.empty()) return std::nullopt;  // idle until hung up
                continue;
            }
            if (key == 0x1B && !late_bracket()) return std::nullopt;
            if (key == 0x1B) key = '[';
            if (key == KEY_UP || key == KEY_LEFT || key == '8' || key == '4' || key == 'A' ||
                key == 'D')
                item = item == 0 ? 0 : item - 1;
            if (key == KEY_DOWN || key == KEY_RIGHT || key == '2' || key == '6' || key == 'B' ||
                key == 'C')
                item = item == kItems - 1 ? item : item + 1;
            if (key == ' ') tags_[item] = tags_[item] == 1 ? 0 : 1;
            if (key == '\r') return line();
        }
    }

private:
    int poll()
    {
        if (queue_.empty()) return 0;
        const char c = queue_.front();
        queue_.pop_front();
        return static_cast<signed char>(c);
    }

    int read()
    {
        int c = poll();
        if (c != 0x1B) return c;
        for (int n = 0; n < 1000 && (c = poll()) == 0; ++n) {
        }
        if (c == 0) return 0x1B;
        if (c != '[') return c;
        c = poll();
        if (c == 0) c = poll();
        switch (c) {
        case 'A': return KEY_UP;
        case 'B': return KEY_DOWN;
        case 'C': return KEY_RIGHT;
        case 'D': return KEY_LEFT;
        case 'H': return KEY_HOME;
        case 'K': return KEY_END;
        default: return c;
        }
    }

    bool late_bracket()
    {
        for (int n = 0; n < 92; ++n)
            if (poll() == '[') return true;
        return false;
    }

    std::string line() const
    {
        std::string out;
        for (int n = 0; n < kItems; ++n) out += (n ? "," : "") + std::to_string(tags_[n]);
        return out;
    }

    std::deque<char> queue_;
    int16_t tags_[kItems] = {};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint8_t stored_bits = data[1];
    const bool timed = mode & 1;
    Caller host;
    configure(host, mode);
    local_key_waiting = 0;
    local_key = 0;
    wipe_drawn = (mode >> 4) & 3;
    wipe_time = [] { return int16_t{1}; };
    wipe_draw = [] { return wipe_drawn; };

    int16_t stored_tags[kItems] = {};
    if (mode & 0x40) {
        std::string line;
        const int items = stored_bits & 0x20 ? 3 : kItems;
        for (int n = 0; n < items; ++n) {
            stored_tags[n] = (stored_bits >> n) & 1;
            line += (n ? "," : "") + std::to_string(stored_tags[n]);
        }
        host.set_ini(kChoices, kName, line);
    }

    std::string keys;
    uint64_t at_ms = 0;
    for (size_t i = 2; i < size && keys.size() < kMaxKeys; ++i) {
        if (timed) {
            if (i + 1 >= size) break;
            at_ms += data[i++];
        }
        keys += static_cast<char>(data[i]);
        host.type(std::string(1, static_cast<char>(data[i])), at_ms);
    }

    const RecordingHost::RunResult result = host.run(run_choice_screen, kName);

    // At most one store, of a well-formed line, as the last call, only after
    // Enter was typed, and exactly when the module returned by itself.
    const auto writes = host.calls_of("write_ini");
    FUZZ_CHECK(writes.size() <= 1);
    FUZZ_CHECK(host.count("service_failed") == 0);
    FUZZ_CHECK(result.returned == (writes.size() == 1));
    std::optional<std::string> stored;
    if (!writes.empty()) {
        const Call &w = writes[0];
        FUZZ_CHECK(w.text == kChoices && w.text2 == kName);
        static const std::regex kLine("^[01],[01],[01],[01],[01]$");
        FUZZ_CHECK(std::regex_match(w.text3, kLine));
        FUZZ_CHECK(keys.find('\r') != std::string::npos);
        FUZZ_CHECK(host.calls().back() == w);
        stored = w.text3;
    }
    if (!timed) FUZZ_CHECK(stored == Expected(keys, stored_tags).outcome());
    return 0;
}
