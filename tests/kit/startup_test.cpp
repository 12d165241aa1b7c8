#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kit/keys.h"
#include "kit/startup.h"
#include "tests/support/recording_host.h"

namespace kelmo::test {
namespace {

void start_then_paint()
{
    module_start();
    host_print("painted");
}

const char *screen_name = "";
void show_named_screen() { show_screen_file(screen_name); }

TEST(ModuleStart, InstallsTheHookThenAdmitsOnlyCallersWithFlagBitOne)
{
    struct Case { uint32_t flags; bool admitted; };
    const Case cases[] = {
        {0, false},
        {1, false},
        {2, true},
        {3, true},
        {0xFFFFFFFD, false},
        {0x80000000, false},
        {0x00010002, true},
        {0xFFFF0002, true},
    };
    for (const Case &c : cases) {
        local_key_waiting = 0;
        RecordingHost host;
        // Due at once, so the host hands it over inside the install call:
        // kept only if the handler installed is the hook.
        host.local_key(KEY_SHIFT_F1, 0);
        RecordingHost::RunResult result = host.run(start_then_paint, "Ann Smith", c.flags);
        std::vector<Call> expected = {
            local_key_handed(KEY_SHIFT_F1, 1),
            install_handler(6),
        };
        if (c.admitted) expected.push_back(print("painted"));
        EXPECT_EQ(host.calls(), expected) << std::hex << c.flags;
        EXPECT_EQ(result.returned, c.admitted) << std::hex << c.flags;
        EXPECT_EQ(result.entry_result, 0) << std::hex << c.flags;
        EXPECT_EQ(local_key_waiting, 1);
        EXPECT_EQ(local_key, KEY_SHIFT_F1);
    }
}

TEST(ShowScreenFile, BracketsTheShowWithBeginAndEnd)
{
    for (const char *name : {"KELMO.ANS", "OTHER.ASC"}) {
        screen_name = name;
        RecordingHost host;
        host.run(show_named_screen);
        EXPECT_EQ(host.calls(), (std::vector<Call>{{"show_begin"},
                                                   {"show_file", name, ""},
                                                   {"show_end"}}));
    }
}

}  // namespace
}  // namespace kelmo::test
