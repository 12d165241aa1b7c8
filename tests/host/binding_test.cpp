// The module side of the boundary: which hosts a module agrees to run under.
#include <gtest/gtest.h>

#include <vector>

#include "host/host.h"

namespace {

bool ran = false;
void main_routine() { ran = true; }

TEST(Binding, RunsUnderItsMajorVersionWithAtLeastItsServices)
{
    struct Case { const char *host; uint16_t major; uint32_t size; bool runs; };
    const uint32_t built = sizeof(KelmoHostServices);
    const Case cases[] = {
        {"the same version", KELMO_HOST_ABI_MAJOR, built, true},
        {"a newer minor version with more services", KELMO_HOST_ABI_MAJOR, built + 16, true},
        {"an older host lacking a service", KELMO_HOST_ABI_MAJOR, built - 8, false},
        {"the next major version", KELMO_HOST_ABI_MAJOR + 1, built, false},
        {"an older major version", KELMO_HOST_ABI_MAJOR - 1, built, false},
    };
    void *block[KELMO_DATA_BLOCK_ENTRIES] = {};
    for (const Case &c : cases) {
        std::vector<unsigned char> storage(c.size + 16);  // a host's table may be longer
        auto *table = reinterpret_cast<KelmoHostServices *>(storage.data());
        table->abi_major = c.major;
        table->abi_minor = KELMO_HOST_ABI_MINOR + 1;
        table->size = c.size;
        ran = false;
        int32_t result = host_binding_run(table, block, main_routine);
        EXPECT_EQ(ran, c.runs) << c.host;
        EXPECT_EQ(result, c.runs ? KELMO_ENTRY_DONE : KELMO_ENTRY_UNKNOWN_VERSION) << c.host;
    }
    EXPECT_EQ(host_binding_run(nullptr, block, main_routine), KELMO_ENTRY_UNKNOWN_VERSION);
}

TEST(Binding, TellsWhichServicesAnOlderTableHas)
{
    // A table that ends before show_end, as an older minor version's would.
    KelmoHostServices table{};
    table.size = static_cast<uint32_t>(offsetof(KelmoHostServices, show_end));
    EXPECT_TRUE(KELMO_HOST_HAS(&table, print));
    EXPECT_TRUE(KELMO_HOST_HAS(&table, show_file));
    EXPECT_FALSE(KELMO_HOST_HAS(&table, show_end));
    table.size = sizeof table;
    EXPECT_TRUE(KELMO_HOST_HAS(&table, show_end));
}

// A host whose key polls hand a local key to the handler installed first,
// as a board host does for the sysop's keys.
KelmoKeyHandler outer_handler = nullptr;
void *outer_context = nullptr;
int16_t handled = 0;

KelmoStatus poll_with_local_key(void *, int8_t *key)
{
    *key = 0;
    if (outer_handler != nullptr) handled = outer_handler(outer_context, 0x3B00);
    return KELMO_GO_ON;
}

KelmoStatus keep_first_handler(void *, int16_t, KelmoKeyHandler handler, void *context)
{
    if (outer_handler == nullptr) {
        outer_handler = handler;
        outer_context = context;
    }
    return KELMO_GO_ON;
}

KelmoHostServices local_key_host()
{
    KelmoHostServices t{};
    t.abi_major = KELMO_HOST_ABI_MAJOR;
    t.size = sizeof t;
    t.poll_key = poll_with_local_key;
    t.install_handler = keep_first_handler;
    return t;
}

std::vector<const char *> steps;
int16_t outer_keeps(KeyCode) { steps.push_back("outer handler"); return 1; }
void inner_main()
{
    host_poll_key();  // the outer module's handler runs inside this call
    steps.push_back("inner after poll");
    host_exit();      // must end the inner run, not the outer one
}
void outer_main()
{
    host_install_handler(KELMO_HANDLER_LOCAL_KEY, outer_keeps, host_module_context());
    KelmoHostServices table = local_key_host();
    void *block[KELMO_DATA_BLOCK_ENTRIES] = {};
    host_binding_run(&table, block, inner_main);
    steps.push_back("outer after inner");
}

TEST(Binding, AHandlerCalledInsideANestedRunLeavesThatRunCurrent)
{
    KelmoHostServices table = local_key_host();
    void *block[KELMO_DATA_BLOCK_ENTRIES] = {};
    EXPECT_EQ(host_binding_run(&table, block, outer_main), KELMO_ENTRY_DONE);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(steps, (std::vector<const char *>{"outer handler", "inner after poll",
                                                "outer after inner"}));
}

}  // namespace
