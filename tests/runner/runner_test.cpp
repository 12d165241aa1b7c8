#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/action_runner.h"
#include "tests/support/recording_host.h"

namespace kelmo::test {
namespace {


void configure_items(RecordingHost &host)
{
    for (int n = 1; n <= 5; ++n) {
        host.set_ini(kKit, "Do" + std::to_string(n), "option " + std::to_string(n));
        host.set_ini(kKit, "Funct" + std::to_string(n), std::to_string(10 + n));
    }
}

std::vector<int> performed_items(const RecordingHost &host)
{
    std::vector<int> items;
    for (const Call &c : host.calls_of("menu_function")) {
        EXPECT_EQ(c.text, "option " + std::to_string(c.a - 10));
        items.push_back(c.a - 10);
    }
    return items;
}

TEST(Runner, PerformsTheTaggedItemsInOrder)
{
    struct Case { const char *line; bool present; std::vector<int> items; };
    const Case cases[] = {
        {"1,0,0,0,1", true, {1, 5}},
        {"1,1,1,1,1", true, {1, 2, 3, 4, 5}},
        {"0,0,0,0,0", true, {}},
        {"", true, {}},
        {"", false, {}},
        {"1,0,1", true, {1, 3}},
        {"11111", true, {1, 2, 3}},
        {"1;1;1;1;1", true, {1, 2, 3, 4, 5}},
        {"2,1,0,1,0", true, {2, 4}},
    };
    for (const Case &c : cases) {
        RecordingHost host;
        configure_items(host);
        if (c.present) host.set_ini(kChoices, "Ann Smith", c.line);
        RecordingHost::RunResult result = host.run(run_actions);
        EXPECT_TRUE(result.returned);
        EXPECT_EQ(result.entry_result, 0);
        EXPECT_EQ(performed_items(host), c.items) << c.line;
    }
}

TEST(Runner, ReadsEverythingFirstInItsFixedOrder)
{
    RecordingHost host;
    configure_items(host);
    host.set_ini(kChoices, "Ann Smith", "0,1,0,0,0");
    host.run(run_actions);
    std::vector<Call> expected = {read_ini(kChoices, "Ann Smith", 11)};
    for (int n = 1; n <= 5; ++n)
        expected.push_back(read_ini(kKit, "Do" + std::to_string(n), 99));
    for (int n = 1; n <= 5; ++n)
        expected.push_back(read_ini(kKit, "Funct" + std::to_string(n), 99));
    expected.push_back(menu_function(12, "option 2"));
    EXPECT_EQ(host.calls(), expected);
}

TEST(Runner, FunctionNumberTextsConvertAsNumbers)
{
    struct Case { const char *text; bool present; int16_t number; };
    const Case cases[] = {
        {"12abc", true, 12}, {" 7", true, 7}, {"-3", true, -3},
        {"letters", true, 0}, {"", true, 0}, {"", false, 0},
        {"70000", true, 32767}, {"-70000", true, -32768},
    };
    for (const Case &c : cases) {
        RecordingHost host;
        host.set_ini(kChoices, "Ann Smith", "1,0,0,0,0");
        if (c.present) host.set_ini(kKit, "Funct1", c.text);
        host.run(run_actions);
        ASSERT_EQ(host.count("menu_function"), 1u) << c.text;
        EXPECT_EQ(host.calls_of("menu_function")[0].a, c.number) << c.text;
        EXPECT_EQ(host.calls_of("menu_function")[0].text, "") << c.text;
    }
}

TEST(Runner, SameFunctionTwiceIsPerformedTwice)
{
    RecordingHost host;
    host.set_ini(kChoices, "Ann Smith", "1,1,0,0,0");
    for (const char *n : {"1", "2"}) {
        host.set_ini(kKit, std::string("Do") + n, "same");
        host.set_ini(kKit, std::string("Funct") + n, "2");
    }
    host.run(run_actions);
    EXPECT_EQ(host.calls_of("menu_function"),
              (std::vector<Call>{menu_function(2, "same"), menu_function(2, "same")}));
}

TEST(Runner, AMenuFunctionRewritingTheFilesChangesNothingForTheRun)
{
    RecordingHost host;
    configure_items(host);
    host.set_ini(kChoices, "Ann Smith", "1,0,1,0,1");
    host.on_menu_function = [&](int16_t, const std::string &) {
        host.set_ini(kChoices, "Ann Smith", "0,1,0,1,0");
        host.set_ini(kKit, "Funct5", "99");
    };
    host.run(run_actions);
    EXPECT_EQ(performed_items(host), (std::vector<int>{1, 3, 5}));
}

TEST(Runner, IgnoresTheFlagsWordAndTouchesNoScreenOrKey)
{
    RecordingHost host;
    configure_items(host);
    host.set_ini(kChoices, "Ann Smith", "1,1,1,1,1");
    host.run(run_actions, "Ann Smith", 0);
    EXPECT_EQ(performed_items(host), (std::vector<int>{1, 2, 3, 4, 5}));
    for (const char *op : {"print", "poll", "delay", "goto_xy", "install_handler",
                           "write_ini", "show_file"})
        EXPECT_EQ(host.count(op), 0u) << op;
}

TEST(Runner, ACallerGoneDuringAMenuFunctionEndsTheRun)
{
    RecordingHost host;
    configure_items(host);
    host.set_ini(kChoices, "Ann Smith", "1,1,1,1,1");
    host.hang_up_at(0);
    RecordingHost::RunResult result = host.run(run_actions);
    EXPECT_FALSE(result.returned);
    EXPECT_EQ(result.entry_result, 0);
    EXPECT_EQ(host.count("menu_function"), 0u);
    EXPECT_EQ(host.count("read_ini"), 1u);
}

// The built plug-in, loaded as the board host loads it.
class Plugin {
public:
    Plugin() : handle_(dlopen(KELMO_MODULE_DIR "/kelmorun.so", RTLD_NOW | RTLD_LOCAL)) {}
    ~Plugin() { if (handle_) dlclose(handle_); }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;
    KelmoModuleEntry entry() const
    {
        return handle_ ? reinterpret_cast<KelmoModuleEntry>(
                             dlsym(handle_, KELMO_MODULE_ENTRY_NAME))
                       : nullptr;
    }
private:
    void *handle_;
};

TEST(RunnerPlugin, EntryRunsTheRunnerAndRefusesAnUnknownInterface)
{
    Plugin plugin;
    ASSERT_NE(plugin.entry(), nullptr) << dlerror();
    RecordingHost host;
    configure_items(host);
    host.set_ini(kChoices, "Bob", "0,0,0,1,0");
    EXPECT_EQ(host.enter(plugin.entry(), "Bob", 0), KELMO_ENTRY_DONE);
    EXPECT_EQ(performed_items(host), (std::vector<int>{4}));

    RecordingHost other;
    EXPECT_EQ(other.enter(plugin.entry(), "Bob", 0, KELMO_HOST_ABI_MAJOR + 1),
              KELMO_ENTRY_UNKNOWN_VERSION);
    EXPECT_TRUE(other.calls().empty());
}

}  // namespace
}  // namespace kelmo::test
