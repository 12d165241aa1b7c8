// The web front's check of who opens a caller's WebSocket: the input is an
// Origin header, a NUL, a Host header; its first byte says whether the
// front serves TLS.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/web/same_origin.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// host without the scheme's default port, which a browser leaves out.
std::string without_default_port(std::string host, bool https)
{
    const std::string port = https ? ":443" : ":80";
    if (host.size() > port.size() && host.ends_with(port)) host.resize(host.size() - port.size());
    return host;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const bool tls = data[0] & 1;
    const std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nul = rest.find('\0');
    const std::string_view origin = rest.substr(0, nul);
    const std::string_view host = nul == std::string_view::npos ? "" : rest.substr(nul + 1);

    const bool same = kelmo::same_origin(origin, host, tls);
    // Case never matters, in the origin or the host.
    FUZZ_CHECK(kelmo::same_origin(swapped_case(origin), host, tls) == same);
    FUZZ_CHECK(kelmo::same_origin(origin, swapped_case(host), tls) == same);
    if (!same) return 0;
    // A page's own origin: a scheme the front speaks, then the request's
    // own host and nothing more, a default port aside.
    const std::string o = lower(origin);
    const bool https = o.starts_with("https://");
    FUZZ_CHECK(https || (!tls && o.starts_with("http://")));
    const std::string authority = o.substr(https ? 8 : 7);
    FUZZ_CHECK(!authority.empty() && !host.empty());
    FUZZ_CHECK(without_default_port(authority, https) == without_default_port(lower(host), https));
    return 0;
}
