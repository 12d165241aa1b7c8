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

}  // namespace
