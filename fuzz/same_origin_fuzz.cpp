// The web front's check of who opens a caller's WebSocket: the input is an
// Origin header, then (when the first byte's bit 1 is set) the request's
// Host header, then the board's names, each after a NUL; the first byte's
// bit 0 says whether the front serves TLS.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/net/ip_address.h"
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

// An authority's host: in brackets, or up to a colon.
std::string host_name(const std::string &authority)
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

// The fields after the origin, each after a NUL.
std::vector<std::string> fields_after(std::string_view rest)
{
    std::vector<std::string> fields;
    size_t nul = rest.find('\0');
    while (nul != std::string_view::npos) {
        rest.remove_prefix(nul + 1);
        nul = rest.find('\0');
        fields.emplace_back(rest.substr(0, nul));
    }
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const bool tls = data[0] & 1;
    const bool with_host = data[0] & 2;
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string_view origin = rest.substr(0, rest.find('\0'));
    std::vector<std::string> names = fields_after(rest);
    std::string host;
    if (with_host && !names.empty()) {
        host = names.front();
        names.erase(names.begin());
    }

    using kelmo::board_origin;
    const bool board = board_origin(origin, names, tls, host);
    // Case never matters, in the origin, the host or the names.
    FUZZ_CHECK(board_origin(swapped_case(origin), names, tls, host) == board);
    FUZZ_CHECK(board_origin(origin, names, tls, swapped_case(host)) == board);
    std::vector<std::string> swapped;
    for (const std::string &n : names) swapped.push_back(swapped_case(n));
    FUZZ_CHECK(board_origin(origin, swapped, tls, host) == board);
    // The Host header never takes a page away, and adds one only at an address.
    const bool by_name = board_origin(origin, names, tls);
    FUZZ_CHECK(!by_name || board);
    if (!board) return 0;
    // A board page's origin: a scheme the front speaks, then one of the
    // names or the address asked for, a port aside, and nothing more.
    const std::string o = lower(origin);
    const bool https = o.starts_with("https://");
    FUZZ_CHECK(https || (!tls && o.starts_with("http://")));
    const std::string authority = o.substr(https ? 8 : 7);
    FUZZ_CHECK(!authority.empty() && authority.find('/') == std::string::npos);
    const std::string name = host_name(authority);
    FUZZ_CHECK(!name.empty());
    if (!by_name) {
        const auto page = kelmo::parse_ip(name), asked = kelmo::parse_ip(host_name(lower(host)));
        FUZZ_CHECK(page && asked && *page == *asked);
        return 0;
    }
    bool named = false;
    for (const std::string &n : names) named = named || lower(given_name(n)) == name;
    FUZZ_CHECK(named);
    return 0;
}
