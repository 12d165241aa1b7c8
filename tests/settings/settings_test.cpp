#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "settings/settings.h"
#include "tests/support/recording_host.h"

namespace kelmo::test {
namespace {


// Module-side probes: each routine runs inside a module run.
char path_out[kPathField];
const char *path_file = nullptr;
void form_path() { settings_path(path_out, path_file); }

TEST(SettingsPath, DirectoryTextIsFollowedDirectlyByTheFileName)
{
    struct Case { std::string dir, file, path; };
    const std::vector<Case> cases = {
        {"C:\\BBS\\", "ZUL!KIT.INI", "C:\\BBS\\ZUL!KIT.INI"},
        {"C:\\BBS", "ZUL!KIT.INI", "C:\\BBSZUL!KIT.INI"},
        {"/srv/board/", "KELMO!.INI", "/srv/board/KELMO!.INI"},
    };
    for (const Case &c : cases) {
        RecordingHost host;
        host.settings_dir = c.dir;
        path_file = c.file.c_str();
        host.run(form_path);
        EXPECT_EQ(path_out, c.path) << c.dir;
    }
}

TEST(SettingsNumber, ConvertsAsAtoiClampedToSixteenBits)
{
    struct Case { const char *text; int16_t value; };
    const Case cases[] = {
        {"", 0}, {"abc", 0}, {"12", 12}, {"12abc", 12}, {" 7", 7},
        {"\t-3", -3}, {"+5", 5}, {"-", 0}, {"- 4", 0}, {"007", 7},
        {"32767", 32767}, {"32768", 32767}, {"-32768", -32768},
        {"-32769", -32768}, {"99999999999999999999", 32767},
        {"-99999999999999999999", -32768},
    };
    for (const Case &c : cases) EXPECT_EQ(settings_number(c.text), c.value) << c.text;
}

int16_t tags_out[kItems];
void read_line() { read_choice_line(kChoices.c_str(), "Ann Smith", tags_out); }

TEST(ChoiceLine, ReadFormTestsPositionsZeroTwoFourSixEight)
{
    struct Case { const char *stored; bool present; std::vector<int16_t> tags; };
    const Case cases[] = {
        {"1,1,1,1,1", true, {1, 1, 1, 1, 1}},
        {"0,0,0,0,0", true, {0, 0, 0, 0, 0}},
        {"", false, {0, 0, 0, 0, 0}},
        {"", true, {0, 0, 0, 0, 0}},
        {"1,0,1", true, {1, 0, 1, 0, 0}},
        {"11111", true, {1, 1, 1, 0, 0}},
        {"1;1;1;1;1", true, {1, 1, 1, 1, 1}},
        {"2,1,0,1,0", true, {0, 1, 0, 1, 0}},
        {"1,0,0,1,0", true, {1, 0, 0, 1, 0}},
    };
    for (const Case &c : cases) {
        RecordingHost host;
        if (c.present) host.set_ini(kChoices, "Ann Smith", c.stored);
        host.run(read_line);
        EXPECT_EQ(std::vector<int16_t>(tags_out, tags_out + kItems), c.tags) << c.stored;
        ASSERT_EQ(host.calls().size(), 1u);
        EXPECT_EQ(host.calls()[0], read_ini(kChoices, "Ann Smith", 11));
    }
}

TEST(ChoiceLine, ReadStopsAtTheSizeArgument)
{
    RecordingHost host;
    host.set_ini(kChoices, "Ann Smith", "0,0,0,0,0,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1");
    host.run(read_line);
    EXPECT_EQ(std::vector<int16_t>(tags_out, tags_out + kItems),
              std::vector<int16_t>(kItems, 0));
}

int16_t tags_in[kItems];
void write_line() { write_choice_line(kChoices.c_str(), "Ann Smith", tags_in); }

TEST(ChoiceLine, WrittenFormIsNineCharactersAndReadsBack)
{
    const std::vector<std::vector<int16_t>> cases = {
        {1, 0, 0, 1, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {0, 1, 1, 0, 0}};
    for (const auto &tags : cases) {
        RecordingHost host;
        std::copy(tags.begin(), tags.end(), tags_in);
        host.run(write_line);
        std::string stored = host.ini(kChoices, "Ann Smith");
        ASSERT_EQ(stored.size(), 9u);
        for (int n = 0; n < kItems; ++n) EXPECT_EQ(stored[2 * n], '0' + tags[n]);
        host.run(read_line);
        EXPECT_EQ(std::vector<int16_t>(tags_out, tags_out + kItems), tags);
    }
    RecordingHost host;
    int16_t one_four[kItems] = {1, 0, 0, 1, 0};
    std::copy(one_four, one_four + kItems, tags_in);
    host.run(write_line);
    EXPECT_EQ(host.calls().back(), write_ini(kChoices, "Ann Smith", "1,0,0,1,0"));
}

EditorSettings editor_out;
std::string editor_name;
void load_editor() { load_editor_settings(editor_name.c_str(), &editor_out, tags_out); }

TEST(EditorSettings, ReadsEveryKeyInOrderWithTheChoiceLineBeforeDelay)
{
    RecordingHost host;
    editor_name = "  Ann Smith ";
    host.run(load_editor);
    std::vector<std::string> order;
    for (const Call &c : host.calls()) {
        ASSERT_EQ(c.op, "read_ini");
        order.push_back(c.text2);
        EXPECT_EQ(c.a, c.text2 == editor_name ? 11 : 99) << c.text2;
        EXPECT_EQ(c.text, c.text2 == editor_name ? kChoices : kKit) << c.text2;
    }
    const std::vector<std::string> expected = {
        "SLine1", "SLine2", "SLine3", "SLine4", "SLine5", "color", "Lx", "Ly",
        "Line1", "Line2", "Line3", "Line4", "Line5", "ColTag", "ColNotTag",
        "TagX1", "TagX2", "TagX3", "TagX4", "TagX5",
        "TagY1", "TagY2", "TagY3", "TagY4", "TagY5", "TagChar", "TagColor",
        editor_name, "Delay", "CurX1", "CurX2", "CurX3", "CurX4", "CurX5",
        "CurY1", "CurY2", "CurY3", "CurY4", "CurY5"};
    EXPECT_EQ(order, expected);
    EXPECT_STREQ(editor_out.kit_path, kKit.c_str());
    EXPECT_STREQ(editor_out.choices_path, kChoices.c_str());
}

TEST(EditorSettings, ValuesLandInTheirFieldsAndMissingOnesAreEmpty)
{
    RecordingHost host;
    editor_name = "Ann Smith";
    host.set_ini(kKit, "SLine2", " 100% busy ");
    host.set_ini(kKit, "color", "14");
    host.set_ini(kKit, "Lx", "12 columns");
    host.set_ini(kKit, "Line5", "Fifth");
    host.set_ini(kKit, "TagY3", "-2");
    host.set_ini(kKit, "TagChar", "\xfb");
    host.set_ini(kKit, "Delay", "250");
    host.set_ini(kKit, "CurY5", "40000");
    host.set_ini(kChoices, "Ann Smith", "0,1,1,0,0");
    host.run(load_editor);
    EXPECT_STREQ(editor_out.sline[0], "");
    EXPECT_STREQ(editor_out.sline[1], " 100% busy ");
    EXPECT_EQ(editor_out.color, 14);
    EXPECT_EQ(editor_out.lx, 12);
    EXPECT_EQ(editor_out.ly, 0);
    EXPECT_STREQ(editor_out.line[4], "Fifth");
    EXPECT_EQ(editor_out.tag_y[2], -2);
    EXPECT_STREQ(editor_out.tag_char, "\xfb");
    EXPECT_EQ(editor_out.delay, 250);
    EXPECT_EQ(editor_out.cur_y[4], 32767);
    EXPECT_EQ(std::vector<int16_t>(tags_out, tags_out + kItems),
              (std::vector<int16_t>{0, 1, 1, 0, 0}));
}

TEST(EditorSettings, ALongValueIsCutAtNinetyNineCharacters)
{
    RecordingHost host;
    editor_name = "Ann Smith";
    host.set_ini(kKit, "Line1", std::string(150, 'x'));
    host.run(load_editor);
    EXPECT_EQ(std::string(editor_out.line[0]), std::string(99, 'x'));
}

RunnerSettings runner_out;
void load_runner() { load_runner_settings("Ann Smith", tags_out, &runner_out); }

// The key table the host's layout check goes by is what the modules read.
TEST(KitKeys, TheTableIsEveryKitKeyTheModulesRead)
{
    std::vector<std::string> listed;
    for (const KitKey &row : kKitKeys) {
        if (!row.numbered) listed.push_back(row.name);
        for (int n = 1; row.numbered && n <= kItems; ++n) listed.push_back(row.name + std::to_string(n));
    }
    std::vector<std::string> read;
    editor_name = "Ann Smith";
    for (void (*load)() : {load_editor, load_runner}) {
        RecordingHost host;
        host.run(load);
        for (const Call &c : host.calls())
            if (c.op == "read_ini" && c.text == kKit) read.push_back(c.text2);
    }
    EXPECT_EQ(listed, read);
}

}  // namespace
}  // namespace kelmo::test
