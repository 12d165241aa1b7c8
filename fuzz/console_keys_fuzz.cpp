// The sysop's console keys over fuzzed bytes.  Input byte 0 seeds the cut
// into pieces, the rest is what the terminal sent.  Pushed whole, one byte
// at a time or in pieces, then idle: the same events, and their bytes joined
// are the input exactly.  Each event is one byte, or an Escape and up to
// kMaxConsoleSequence - 1 printable bytes; a key is only ever given to an
// Escape sequence; nothing waits after idle.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/console/console_keys.h"
#include "fuzz/fuzz_support.h"

namespace {

using kelmo::ConsoleKey;
using kelmo::ConsoleKeyDecoder;

std::vector<ConsoleKey> decode(const std::vector<std::string_view> &pieces)
{
    ConsoleKeyDecoder decoder;
    std::vector<ConsoleKey> events;
    for (std::string_view piece : pieces) decoder.push(piece, events);
    decoder.idle(events);
    FUZZ_CHECK(!decoder.pending());
    return events;
}

void check_event(const ConsoleKey &event)
{
    const std::string &b = event.bytes;
    FUZZ_CHECK(!b.empty() && b.size() <= kelmo::kMaxConsoleSequence);
    if (b.size() > 1 || event.key != 0) FUZZ_CHECK(b[0] == '\x1b' && b.size() >= 2);
    for (size_t i = 1; i < b.size(); ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
    }
    FUZZ_CHECK((event.key & 0xFF) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const std::string_view bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::vector<ConsoleKey> whole = decode({bytes});
    FUZZ_CHECK(decode(kelmo::fuzz::bytes_of(bytes)) == whole);
    FUZZ_CHECK(decode(kelmo::fuzz::pieces(bytes, data[0])) == whole);
    std::string joined;
    for (const ConsoleKey &event : whole) {
        check_event(event);
        joined += event.bytes;
    }
    FUZZ_CHECK(joined == bytes);
    return 0;
}
