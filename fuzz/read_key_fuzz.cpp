// read_key over keys arriving at fuzzed polls, and local-console keys at
// fuzzed virtual times, in the recording host.  The input is pairs of bytes
// (when, what):
//   when < 0xC0: the character what arrives a number of polls after the one
//                before: when itself below 0x80, else 940 + (when - 0x80),
//                around the end of the 1000-poll Escape wait;
//   when >= 0xC0: a local key, kLocalKeys[what % size], typed 2 * (when - 0xC0)
//                virtual ms after the one before.
// read_key is called, with a 1 ms pause between calls as the editor's idle
// loop makes, until every key has been delivered and taken.  Each call
// polls at most 1003 times and pauses at most once, for 50 ms, and a cursor
// key always comes after that pause; a lone Escape takes exactly 1001
// polls.  The keys read, cursor keys counted as their letters, are the
// characters typed but for the Escapes and "["s of sequences, in order;
// local keys arrive only when kept, in order, the last always.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/host.h"
#include "kit/keys.h"
#include "kit/startup.h"
#include "tests/support/recording_host.h"

namespace {

using kelmo::test::Call;
using kelmo::test::RecordingHost;

constexpr size_t kMaxEvents = 128;
constexpr size_t kMaxPolls = 1003;
constexpr int32_t kPauseMs = 50;
constexpr size_t kMaxCalls = 200'000;

// Local keys the hook keeps; none is a cursor key, so a cursor key read can
// only have come from a typed sequence.
constexpr KeyCode kKeptKeys[] = {KEY_ALT_C, KEY_F1, KEY_PGUP, KEY_PGDN, KEY_SHIFT_F1};
// The local keys typed: those kept, then some the hook must leave alone.
constexpr KeyCode kLocalKeys[] = {KEY_ALT_C, KEY_F1, KEY_PGUP, KEY_PGDN, KEY_SHIFT_F1,
                                  0x3C00 /* F2 */, 'x', 0x1B, 0};

struct SequenceKey {
    KeyCode key;
    char letter;
};
constexpr SequenceKey kSequenceKeys[] = {
    {KEY_UP, 'A'}, {KEY_DOWN, 'B'}, {KEY_RIGHT, 'C'}, {KEY_LEFT, 'D'}, {KEY_HOME, 'H'}, {KEY_END, 'K'},
};

bool kept(KeyCode key)
{
    return std::find(std::begin(kKeptKeys), std::end(kKeptKeys), key) != std::end(kKeptKeys);
}

struct Read {
    KeyCode key;
    size_t polls;
    std::vector<int32_t> pauses;
    int32_t last_polled;  // what the call's last poll found
};

RecordingHost *host = nullptr;
uint64_t last_local_ms = 0;
std::vector<Read> reads;

void read_until_all_taken()
{
    module_start();
    size_t seen = host->calls().size();
    for (size_t n = 0; n < kMaxCalls; ++n) {
        Read read{read_key(), 0, {}, 0};
        const auto &calls = host->calls();
        for (; seen < calls.size(); ++seen) {
            const Call &c = calls[seen];
            FUZZ_CHECK(c.op == "poll" || c.op == "delay" || c.op == "local_key");
            if (c.op == "poll") {
                ++read.polls;
                read.last_polled = c.a;
            }
            if (c.op == "delay") read.pauses.push_back(c.a);
        }
        reads.push_back(read);
        if (host->keys_waiting() == 0 && host->now() > last_local_ms && local_key_waiting == 0)
            return;
        host_delay(1);
        seen = host->calls().size();
    }
    kelmo::fuzz::failed("every key taken within the calls allowed", __FILE__, __LINE__);
}

bool is_cursor_key(KeyCode key)
{
    for (const SequenceKey &s : kSequenceKeys)
        if (s.key == key) return true;
    return false;
}

// What a key read stands for among the typed characters: the character, or
// the letter that ended its cursor sequence; -1 for a local key.
int typed_char_of(KeyCode key)
{
    for (const SequenceKey &s : kSequenceKeys)
        if (s.key == key) return static_cast<unsigned char>(s.letter);
    if (key >= -128 && key <= 127) return static_cast<unsigned char>(static_cast<char>(key));
    FUZZ_CHECK(kept(key));  // nothing invented
    return -1;
}

bool dropped_in_sequences(int c) { return c == 0 || c == 0x1B || c == '['; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RecordingHost recording;
    host = &recording;
    reads.clear();
    local_key_waiting = 0;
    local_key = 0;
    std::string typed;
    std::vector<KeyCode> local_typed;
    uint64_t poll = 1;
    uint64_t ms = 0;
    last_local_ms = 0;
    for (size_t i = 0; i + 1 < size && i / 2 < kMaxEvents; i += 2) {
        const uint8_t when = data[i];
        const uint8_t what = data[i + 1];
        if (when < 0xC0) {
            poll += when < 0x80 ? when : 940u + (when - 0x80u);
            typed += static_cast<char>(what);
            recording.type_at_poll(std::string(1, static_cast<char>(what)), poll);
        } else {
            ms += 2u * (when - 0xC0u);
            const KeyCode key = kLocalKeys[what % std::size(kLocalKeys)];
            local_typed.push_back(key);
            recording.local_key(static_cast<uint16_t>(key), ms);
            last_local_ms = ms;
        }
    }
    recording.run(read_until_all_taken);

    // Each call is bounded, pauses once at most and only for a sequence.
    std::string read_chars;
    std::vector<KeyCode> read_local;
    for (const Read &r : reads) {
        FUZZ_CHECK(r.polls >= 1 && r.polls <= kMaxPolls);
        FUZZ_CHECK(r.pauses.size() <= 1);
        FUZZ_CHECK(r.pauses.empty() || r.pauses[0] == kPauseMs);
        // A lone Escape: the 1000 polls after it found nothing.
        if (r.key == 0x1B && r.last_polled == 0) FUZZ_CHECK(r.polls == 1001 && r.pauses.empty());
        if (r.key == 0) continue;
        if (is_cursor_key(r.key)) FUZZ_CHECK(r.pauses.size() == 1);
        const int c = typed_char_of(r.key);
        if (c >= 0)
            read_chars += static_cast<char>(c);
        else
            read_local.push_back(r.key);
    }

    // Nothing lost but the Escape and "[" of sequences, nothing invented, in
    // the order typed.
    std::string typed_kept, read_kept;
    for (char c : typed)
        if (!dropped_in_sequences(static_cast<unsigned char>(c))) typed_kept += c;
    for (char c : read_chars)
        if (!dropped_in_sequences(static_cast<unsigned char>(c))) read_kept += c;
    FUZZ_CHECK(typed_kept == read_kept);
    FUZZ_CHECK(std::count(read_chars.begin(), read_chars.end(), '\x1b') <=
               std::count(typed.begin(), typed.end(), '\x1b'));
    FUZZ_CHECK(std::count(read_chars.begin(), read_chars.end(), '[') <=
               std::count(typed.begin(), typed.end(), '['));

    // Local keys: only kept ones, in the order typed (a later one may replace
    // a waiting one), and the last kept one always arrives.
    std::vector<KeyCode> kept_typed;
    for (KeyCode k : local_typed)
        if (kept(k)) kept_typed.push_back(k);
    size_t at = 0;
    for (KeyCode k : read_local) {
        FUZZ_CHECK(kept(k));
        while (at < kept_typed.size() && kept_typed[at] != k) ++at;
        FUZZ_CHECK(at < kept_typed.size());
        ++at;
    }
    FUZZ_CHECK(kept_typed.empty() || (!read_local.empty() && read_local.back() == kept_typed.back()));
    host = nullptr;
    return 0;
}
