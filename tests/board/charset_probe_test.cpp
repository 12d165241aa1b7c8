// Asking the caller's terminal for its character set: the cursor report
// filter as a table fed whole and byte by byte, and the probe over a
// scripted terminal in virtual time.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "board/link/charset_probe.h"
#include "board/link/cursor_report.h"
#include "board/link/input_queue.h"
#include "tests/support/flooding_caller.h"

namespace kelmo {
namespace {

using namespace std::chrono_literals;
using Clock = CharsetProbe::Clock;

struct Filtered {
    std::string keys;
    std::vector<CursorReport> reports;
};

Filtered filtered(const std::vector<std::string> &pieces)
{
    CursorReportFilter filter;
    Filtered out;
    for (const std::string &piece : pieces) {
        auto result = filter.push(piece);
        out.keys += result.keys;
        if (result.report) out.reports.push_back(*result.report);
    }
    out.keys += filter.flush();
    return out;
}

TEST(CursorReportFilter, TakesReportsOutWholeOrByteByByte)
{
    struct Case { std::string bytes; std::string keys; std::vector<CursorReport> reports; };
    const Case cases[] = {
        {"abc", "abc", {}},
        {"\x1b[1;2R", "", {{1, 2}}},
        {"\x1b[12;4R", "", {{12, 4}}},
        {"x\x1b[25;80Ry", "xy", {{25, 80}}},
        {"\x1b[A\x1b[1;4R\r", "\x1b[A\r", {{1, 4}}},        // an arrow key before it
        {"\x1b\x1b[3;2R", "\x1b", {{3, 2}}},               // a lone Escape before it
        {"\x1b[1;2R\x1b[1;4R", "\x1b[1;4R", {{1, 2}}},     // only the first is one
        {"\x1b[1;2", "\x1b[1;2", {}},                      // never finished
        {"\x1b[;2R", "\x1b[;2R", {}},
        {"\x1b[1R", "\x1b[1R", {}},
        {"\x1b[1;2;3R", "\x1b[1;2;3R", {}},
        {"\x1b[123456;2R", "\x1b[123456;2R", {}},
        {"\x1bO1;2R", "\x1bO1;2R", {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> bytes;
        for (char b : c.bytes) bytes.emplace_back(1, b);
        for (const auto &pieces : {std::vector<std::string>{c.bytes}, bytes}) {
            const Filtered f = filtered(pieces);
            EXPECT_EQ(f.keys, c.keys) << c.bytes.substr(1) << " in " << pieces.size() << " pieces";
            EXPECT_EQ(f.reports, c.reports) << c.bytes.substr(1);
        }
    }
}

// A terminal that answers on a script, in virtual time: each receive
// gives the next arrival when it comes within the wait, else lets the wait
// pass.
class ScriptedTerminal : public CallerLink {
public:
    struct Arrival { std::chrono::milliseconds at; std::string bytes; };
    std::deque<Arrival> script;
    std::string sent;
    Clock::time_point now{};
    bool hangs_up_at_end = false;

    bool receive(std::string &in, size_t, std::chrono::microseconds wait) override
    {
        const Clock::time_point until = now + wait;
        if (script.empty() || Clock::time_point{} + script.front().at > until) {
            now = until;
            return !(hangs_up_at_end && script.empty());
        }
        now = std::max(now, Clock::time_point{} + script.front().at);
        in += script.front().bytes;
        script.pop_front();
        return true;
    }
    bool send(std::string_view bytes) override
    {
        sent += bytes;
        return true;
    }
};

TEST(CharsetProbe, TheColumnAnsweredPicksTheSetAndKeysAroundItAreKept)
{
    struct Case {
        const char *what;
        std::deque<ScriptedTerminal::Arrival> script;
        Charset charset;
        const char *how;
        std::chrono::milliseconds decided_at;
        std::string keys;
    };
    const Case cases[] = {
        {"UTF-8", {{20ms, "\x1b[5;2R"}}, Charset::utf8, "probe: column 2", 20ms, ""},
        {"code page 437", {{30ms, "\x1b[5;4R"}}, Charset::cp437, "probe: column 4", 30ms, ""},
        {"split, keys around", {{10ms, "a\x1b[5"}, {40ms, ";2"}, {60ms, "Rb"}}, Charset::utf8,
         "probe: column 2", 60ms, "ab"},
        {"another column", {{10ms, "\x1b[1;3R"}}, Charset::cp437, "probe: column 3", 10ms, ""},
        {"no answer", {}, Charset::cp437, "probe: no answer in 1 s", 1000ms, ""},
        {"keys, no answer", {{100ms, "x\x1b"}}, Charset::cp437, "probe: no answer in 1 s",
         1000ms, "x\x1b"},
        {"too late", {{1001ms, "\x1b[1;2R"}}, Charset::cp437, "probe: no answer in 1 s",
         1000ms, ""},
    };
    for (const Case &c : cases) {
        ScriptedTerminal terminal;
        terminal.script = c.script;
        CharsetProbe probe(terminal, [&terminal] { return terminal.now; });
        const auto finding = probe.ask();
        ASSERT_TRUE(finding) << c.what;
        EXPECT_EQ(finding->charset, c.charset) << c.what;
        EXPECT_EQ(finding->how, c.how) << c.what;
        EXPECT_EQ(terminal.now, Clock::time_point{} + c.decided_at) << c.what;
        // Asked, then the line left clear.
        EXPECT_EQ(terminal.sent, "\r\xE2\x94\x80\x1b[6n\r\x1b[K") << c.what;
        std::string keys;
        for (int i = 0; i < 40 && probe.receive(keys, 4096, 10ms);) ++i;
        EXPECT_EQ(keys, c.keys) << c.what;  // a late answer too is no keys
    }
}

TEST(CharsetProbe, AHeldEscapeReachesTheSessionAfterAMoment)
{
    ScriptedTerminal terminal;
    CharsetProbe probe(terminal, [&terminal] { return terminal.now; });
    ASSERT_TRUE(probe.ask());  // no answer
    terminal.script = {{1100ms, "\x1b"}};
    std::string keys;
    ASSERT_TRUE(probe.receive(keys, 4096, 1s));
    EXPECT_EQ(keys, "");
    ASSERT_TRUE(probe.receive(keys, 4096, 1s));
    EXPECT_EQ(keys, "\x1b");
    EXPECT_EQ(terminal.now, Clock::time_point{} + 1100ms + CharsetProbe::kHeldPause);
}

TEST(CharsetProbe, AFloodWhileAskedIsKeptWithinTheQueuesBoundAndNoneOfItLost)
{
    test::FloodingCaller caller;
    Clock::time_point now{};
    CharsetProbe probe(caller, [&now] { return now += 1ms; });
    const auto finding = probe.ask();
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->charset, Charset::cp437);
    EXPECT_EQ(finding->how, "probe: no answer before 64 KiB of keys");
    EXPECT_LE(caller.taken, InputQueue::kCapacity);
    std::string got;
    while (got.size() < caller.left.size() && probe.receive(got, 4096, {})) {}
    EXPECT_TRUE(got == caller.left) << got.size() << " of " << caller.left.size();
}

TEST(CharsetProbe, ACallerGoneWhileAskedIsNoFinding)
{
    ScriptedTerminal terminal;
    terminal.hangs_up_at_end = true;
    terminal.script = {{10ms, "\x1b[5"}};
    CharsetProbe probe(terminal, [&terminal] { return terminal.now; });
    EXPECT_FALSE(probe.ask());
}

}  // namespace
}  // namespace kelmo
