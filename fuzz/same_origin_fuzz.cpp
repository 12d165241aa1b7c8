// The web front's check of who opens a caller's WebSocket: the input is an
// Origin header, then the board's names, each after a NUL; its first byte
// says whether the front serves TLS.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/web/same_origin.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string swapped_case(std::string_view text)
{
    std::string out(text);
    for (char &c : out) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    return out;
}

// An origin's host: in brackets, or up to a colon.
std::string origin_name(const std::string &authority)
{
    if (authority.starts_with('[')) return authority.substr(1, authority.find(']') - 1);
    return authority.substr(0, authority.find(':'));
}

// A name as given, brackets taken off.
std::string given_name(const std::string &name)
{
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        return name.substr(1, name.size() - 2);
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const bool tls = data[0] & 1;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nul = rest.find('\0');
    const std::string_view origin = rest.substr(0, nul);
    std::vector<std::string> names;
    while (nul != std::string_view::npos && !rest.empty()) {
        rest.remove_prefix(rest.find('\0') + 1);
        const size_t end = rest.find('\0');
        names.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
    }

    const bool board = kelmo::board_origin(origin, names, tls);
    // Case never matters, in the origin or the names.
    FUZZ_CHECK(kelmo::board_origin(swapped_case(origin), names, tls) == board);
    std::vector<std::string> swapped;
    for (const std::string &n : names) swapped.push_back(swapped_case(n));
    FUZZ_CHECK(kelmo::board_origin(origin, swapped, tls) == board);
    if (!board) return 0;
    // A board page's origin: a scheme the front speaks, then one of the
    // names, a port aside, and nothing more.
    const std::string o = lower(origin);
    const bool https = o.starts_with("https://");
    FUZZ_CHECK(https || (!tls && o.starts_with("http://")));
    const std::string authority = o.substr(https ? 8 : 7);
    FUZZ_CHECK(!authority.empty() && authority.find('/') == std::string::npos);
    const std::string name = origin_name(authority);
    bool named = false;
    for (const std::string &n : names) named = named || lower(given_name(n)) == name;
    FUZZ_CHECK(named && !name.empty());
    return 0;
}
