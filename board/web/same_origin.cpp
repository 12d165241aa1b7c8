#include "board/web/same_origin.h"

#include <string>

namespace kelmo {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// host[:port] with the scheme's default port taken off.
std::string without_default_port(std::string host, std::string_view scheme)
{
    const std::string suffix = scheme == "https" ? ":443" : ":80";
    if (host.size() > suffix.size() && host.ends_with(suffix))
        host.resize(host.size() - suffix.size());
    return host;
}

}  // namespace

bool same_origin(std::string_view origin, std::string_view host, bool tls)
{
    const std::string o = lower(origin);
    const size_t mark = o.find("://");
    if (mark == std::string::npos || host.empty()) return false;
    const std::string scheme = o.substr(0, mark);
    if (scheme != "https" && (tls || scheme != "http")) return false;
    return without_default_port(o.substr(mark + 3), scheme) ==
           without_default_port(lower(host), scheme);
}

}  // namespace kelmo
