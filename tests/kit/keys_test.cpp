#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "kit/keys.h"
#include "kit/startup.h"
#include "tests/support/recording_host.h"

namespace kelmo::test {
namespace {

constexpr KeyCode kE9 = static_cast<KeyCode>(0xFFE9);

KeyCode first_key = 0;
std::vector<KeyCode> keys_read;

void read_one() { first_key = read_key(); }

// The editor's idle loop for a virtual second: read, pause 1 ms.
void read_for_a_second()
{
    keys_read.clear();
    for (int16_t n = 0; n < 1000; ++n) {
        KeyCode key = read_key();
        if (key != 0) keys_read.push_back(key);
        host_delay(1);
    }
}

void start_and_read()
{
    module_start();
    read_for_a_second();
}

class KeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        local_key_waiting = 0;
        local_key = 0;
    }
};

TEST_F(KeysTest, ReadKeyDecodesOneKeyPerCall)
{
    struct Case {
        const char *name;
        std::string typed;
        KeyCode key;
        size_t polls;
        size_t pauses;               // of 50 ms
        std::vector<KeyCode> later;  // what the following calls give
    };
    const std::vector<Case> cases = {
        {"nothing", "", 0, 1, 0, {}},
        {"plain character", "x", 'x', 1, 0, {}},
        {"0xE9 sign-widened", "\xe9", kE9, 1, 0, {}},
        {"lone Escape", "\x1b", 0x1B, 1001, 0, {}},
        {"Escape then x", "\x1bx", 'x', 2, 0, {}},
        {"Escape Escape", "\x1b\x1b", 0x1B, 2, 0, {}},
        {"up", "\x1b[A", KEY_UP, 3, 1, {}},
        {"down", "\x1b[B", KEY_DOWN, 3, 1, {}},
        {"right", "\x1b[C", KEY_RIGHT, 3, 1, {}},
        {"left", "\x1b[D", KEY_LEFT, 3, 1, {}},
        {"home", "\x1b[H", KEY_HOME, 3, 1, {}},
        {"end", "\x1b[K", KEY_END, 3, 1, {}},
        {"lower-case a", "\x1b[a", 'a', 3, 1, {}},
        {"unknown sequence", "\x1b[1~", '1', 3, 1, {'~'}},
        {"Escape in a sequence", "\x1b[\x1b[A", 0x1B, 3, 1, {'[', 'A'}},
        {"Escape and [ alone", "\x1b[", 0, 4, 1, {}},
        {"character before a sequence", "x\x1b[B", 'x', 1, 0, {KEY_DOWN}},
    };
    for (const Case &c : cases) {
        RecordingHost host;
        host.type(c.typed);
        host.run(read_one);
        EXPECT_EQ(first_key, c.key) << c.name;
        EXPECT_EQ(host.count("poll"), c.polls) << c.name;
        EXPECT_EQ(host.calls_of("delay"), std::vector<Call>(c.pauses, delay(50))) << c.name;
        host.run(read_for_a_second);
        EXPECT_EQ(keys_read, c.later) << c.name;
    }
}

TEST_F(KeysTest, ThePauseComesBetweenTheBracketAndTheNextPoll)
{
    RecordingHost host;
    host.type("\x1b[A\x1b[");
    host.run(read_one);
    EXPECT_EQ(host.calls(), (std::vector<Call>{poll(0x1B), poll('['), delay(50), poll('A')}));
    host.clear_calls();
    host.run(read_one);
    EXPECT_EQ(host.calls(),
              (std::vector<Call>{poll(0x1B), poll('['), delay(50), poll(0), poll(0)}));
}

TEST_F(KeysTest, EscapeWaitsAThousandPollsNotATime)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, uint64_t>> typed;
        KeyCode key;
        std::vector<KeyCode> later;
    };
    const std::vector<Case> cases = {
        {"[ a millisecond late", {{"\x1b", 0}, {"[A", 1}}, 0x1B, {'[', 'A'}},
        {"letter within the pause", {{"\x1b[", 0}, {"A", 50}}, KEY_UP, {}},
        {"letter after the pause", {{"\x1b[", 0}, {"A", 51}}, 0, {'A'}},
    };
    for (const Case &c : cases) {
        RecordingHost host;
        for (const auto &[text, at] : c.typed) host.type(text, at);
        host.run(read_one);
        EXPECT_EQ(first_key, c.key) << c.name;
        host.run(read_for_a_second);
        EXPECT_EQ(keys_read, c.later) << c.name;
    }
}

TEST_F(KeysTest, HookKeepsTheElevenExtendedKeysAndNothingElse)
{
    struct Case { KeyCode key; int16_t kept; };
    const Case cases[] = {
        {KEY_ALT_C, 1}, {KEY_F1, 1}, {KEY_HOME, 1}, {KEY_UP, 1},
        {KEY_PGUP, 1}, {KEY_LEFT, 1}, {KEY_RIGHT, 1}, {KEY_END, 1},
        {KEY_DOWN, 1}, {KEY_PGDN, 1}, {KEY_SHIFT_F1, 1},
        {0x5300, 0},  // Delete
        {0x0D, 0},
        {0, 0},
        {0x3C00, 0},  // F2
        {0x4801, 0},
        {0x0048, 0},
        {-1, 0},
    };
    for (const Case &c : cases) {
        local_key_waiting = 1;
        local_key = KEY_F1;
        EXPECT_EQ(local_key_hook(c.key), c.kept) << c.key;
        EXPECT_EQ(local_key_waiting, 1) << c.key;
        EXPECT_EQ(local_key, c.kept ? c.key : KEY_F1) << c.key;
    }
}

TEST_F(KeysTest, LocalConsoleKeysComeThroughTheStashAfterTypedCharacters)
{
    struct Case {
        const char *name;
        std::vector<uint16_t> local;  // at 10 ms
        std::string typed;            // at 10 ms
        std::vector<KeyCode> keys;
        std::vector<int32_t> kept;
    };
    const std::vector<Case> cases = {
        {"Shift+F1", {0x5400}, "", {KEY_SHIFT_F1}, {1}},
        {"Delete not kept", {0x5300}, "", {}, {0}},
        {"Enter not kept", {0x0D}, "", {}, {0}},
        {"second key overwrites", {KEY_UP, KEY_DOWN}, "", {KEY_DOWN}, {1, 1}},
        {"character first", {KEY_PGUP}, "x", {'x', KEY_PGUP}, {1}},
        {"lone Escape first", {KEY_UP}, "\x1b", {0x1B, KEY_UP}, {1}},
        {"Escape and [ give the stash", {KEY_LEFT}, "\x1b[", {KEY_LEFT}, {1}},
    };
    for (const Case &c : cases) {
        local_key_waiting = 0;
        RecordingHost host;
        for (uint16_t key : c.local) host.local_key(key, 10);
        host.type(c.typed, 10);
        host.run(start_and_read);
        EXPECT_EQ(keys_read, c.keys) << c.name;
        std::vector<int32_t> kept;
        for (const Call &call : host.calls_of("local_key")) kept.push_back(call.b);
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(local_key_waiting, 0) << c.name;
    }
}

TEST_F(KeysTest, StashedKeyIsTakenOnceAndRefilledLater)
{
    RecordingHost host;
    host.local_key(KEY_UP, 10);
    host.local_key(KEY_UP, 20);
    host.local_key(KEY_END, 30);
    host.run(start_and_read);
    EXPECT_EQ(keys_read, (std::vector<KeyCode>{KEY_UP, KEY_UP, KEY_END}));
}

}  // namespace
}  // namespace kelmo::test
