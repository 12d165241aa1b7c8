// A choice screen configured in the recording host: distinct texts and
// colours, so that every paint can be told apart in the call record.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "editor/choice_screen.h"
#include "kit/keys.h"
#include "kit/wipe.h"
#include "tests/support/recording_host.h"
#include "tests/support/wipe_seams.h"

namespace kelmo::test {

inline const std::string kLines[kItems] = {"Item one", "Item two", "Item three", "Item four",
                                           "Item five"};
inline const std::string kStatus[kItems] = {"S1", "S2", "S3", "S4", "S5"};
inline const std::string kColTag = "\x1b[1;37m";     // 15
inline const std::string kColNotTag = "\x1b[0;37m";  // 7
inline const std::string kTagShown = "\x1b[1;33m";   // 14
inline const std::string kTagHidden = "\x1b[0;30m";  // 0
inline constexpr int kTagRow = 5;                    // item n's mark on row 4 + n

class ChoiceScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        local_key_waiting = 0;
        local_key = 0;
        for (int n = 0; n < kItems; ++n) {
            const std::string i = std::to_string(n + 1);
            set("SLine" + i, kStatus[n]);
            set("Line" + i, kLines[n]);
            set("CurX" + i, "10");
            set("CurY" + i, std::to_string(kTagRow - 1 + n + 1));
            set("TagX" + i, "8");
            set("TagY" + i, std::to_string(kTagRow - 1 + n + 1));
        }
        set("color", "11");
        set("Lx", "2");
        set("Ly", "22");
        set("ColTag", "15");
        set("ColNotTag", "7");
        set("TagChar", "*");
        set("TagColor", "14");
        set("Delay", "3");
    }
    void set(const std::string &key, const std::string &value) { host.set_ini(kKit, key, value); }
    void stored(const std::string &line) { host.set_ini(kChoices, "Ann Smith", line); }
    RecordingHost::RunResult run(uint32_t flags = kChoiceScreenFlag)
    {
        return host.run(run_choice_screen, "Ann Smith", flags);
    }

    // For each painting of the items, the index of the one in "ColTag"; the
    // other four must be in "ColNotTag", all five in order.
    std::vector<int> highlighted() const
    {
        std::vector<int> out;
        std::string colour;
        int expected_item = 0;
        for (const Call &c : host.calls()) {
            if (c.op != "print") continue;
            if (c.text.rfind("\x1b[", 0) == 0 && c.text.back() == 'm') colour = c.text;
            if (c.text != kLines[expected_item]) continue;
            if (expected_item == 0) out.push_back(-1);
            if (colour == kColTag) {
                EXPECT_EQ(out.back(), -1) << "two items highlighted";
                out.back() = expected_item;
            } else {
                EXPECT_EQ(colour, kColNotTag) << kLines[expected_item];
            }
            expected_item = (expected_item + 1) % kItems;
        }
        EXPECT_EQ(expected_item, 0) << "items painted in part";
        return out;
    }

    // Each painting of a tag mark: item number and whether it was shown.
    std::vector<std::pair<int, bool>> tag_marks() const
    {
        std::vector<std::pair<int, bool>> out;
        const auto &calls = host.calls();
        for (size_t i = 2; i < calls.size(); ++i) {
            if (calls[i] != print("*")) continue;
            EXPECT_EQ(calls[i - 2].op, "goto_xy");
            EXPECT_TRUE(calls[i - 1] == print(kTagShown) || calls[i - 1] == print(kTagHidden));
            out.emplace_back(calls[i - 2].b - kTagRow + 1, calls[i - 1] == print(kTagShown));
        }
        return out;
    }

    // The status texts painted, in order.
    std::vector<std::string> statuses() const
    {
        std::vector<std::string> out;
        const auto &calls = host.calls();
        for (size_t i = 1; i < calls.size(); ++i)
            if (calls[i - 1] == goto_xy(2, 22) && calls[i].op == "print") out.push_back(calls[i].text);
        return out;
    }

    std::string stored_line() const { return host.ini(kChoices, "Ann Smith"); }

    RecordingHost host;

private:
    WipeSeams wipe_{[] { return int16_t{1}; }, [] { return 0; }};  // effect 0
};

}  // namespace kelmo::test
