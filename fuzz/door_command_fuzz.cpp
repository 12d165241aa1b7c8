// A board door's command line split with a caller's name: the input is the
// command, a NUL, then the name.  Whatever the name holds, the command
// parses or not and has as many words as with a plain name.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board/doors/door_command.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view command = input.substr(0, nul);
    const std::string name(nul == std::string_view::npos ? "" : input.substr(nul + 1));
    using kelmo::DoorPlaceholders;
    const kelmo::DoorWords hostile = kelmo::split_door_command(command, DoorPlaceholders{name, name, "1", name, name, "9"});
    const kelmo::DoorWords plain = kelmo::split_door_command(command, DoorPlaceholders{"f", "d", "1", "u", "r", "9"});
    FUZZ_CHECK(hostile.index() == plain.index());
    if (const auto *words = std::get_if<std::vector<std::string>>(&hostile)) {
        FUZZ_CHECK(!words->empty());
        FUZZ_CHECK(words->size() == std::get<std::vector<std::string>>(plain).size());
    }
    return 0;
}
