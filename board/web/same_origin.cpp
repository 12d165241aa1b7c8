#include "board/web/same_origin.h"

#include <algorithm>

namespace kelmo {
namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool port_text(std::string_view text)
{
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Letters, digits and what host names and IP addresses hold: nothing that
// ends an authority or starts a path, so "http:///x" names no host.
bool host_text(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == '_' || c == ':' || c == '%';
    });
}

// The name of host[:port], brackets taken off an IPv6 address; empty when
// it is not of that form.
std::string name_of(std::string_view authority)
{
    std::string_view name = authority, port;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return "";
        name = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !port_text(rest.substr(1)))) return "";
    } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        name = authority.substr(0, colon);
        if (!port_text(authority.substr(colon + 1))) return "";
    }
    return host_text(name) ? lower(name) : "";
}

}  // namespace

bool board_origin(std::string_view origin, const std::vector<std::string> &names, bool tls)
{
    const std::string o = lower(origin);
    const size_t mark = o.find("://");
    if (mark == std::string::npos) return false;
    const std::string scheme = o.substr(0, mark);
    if (scheme != "https" && (tls || scheme != "http")) return false;
    const std::string name = name_of(std::string_view(o).substr(mark + 3));
    if (name.empty()) return false;
    return std::any_of(names.begin(), names.end(), [&](const std::string &n) {
        std::string_view bare = n;
        if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
            bare = bare.substr(1, bare.size() - 2);
        return lower(bare) == name;
    });
}

}  // namespace kelmo
