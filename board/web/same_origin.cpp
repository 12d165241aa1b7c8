#include "board/web/same_origin.h"

#include <algorithm>
#include <optional>

#include "board/net/ip_address.h"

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

struct Authority {
    std::string name;  // lower case, an IPv6 address without its brackets
    std::string port;  // digits, or empty when none is given
};

// host[:port], brackets taken off an IPv6 address; nothing when it is not
// of that form.
std::optional<Authority> authority_of(std::string_view authority)
{
    std::string_view name = authority, port;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        name = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !port_text(rest.substr(1)))) return std::nullopt;
        if (!rest.empty()) port = rest.substr(1);
    } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        name = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (!port_text(port)) return std::nullopt;
    }
    if (name.empty() || !host_text(name)) return std::nullopt;
    return Authority{lower(name), std::string(port)};
}

long port_number(const Authority &a, const std::string &scheme)
{
    if (a.port.empty()) return scheme == "https" ? 443 : 80;
    return std::stol(a.port);
}

// The page was served at an address, and the browser asks that address.
bool same_address(const Authority &page, const std::string &scheme, std::string_view host)
{
    const auto asked = authority_of(host);
    if (!asked) return false;
    const auto page_ip = parse_ip(page.name), asked_ip = parse_ip(asked->name);
    return page_ip && asked_ip && *page_ip == *asked_ip &&
           port_number(page, scheme) == port_number(*asked, scheme);
}

}  // namespace

bool board_origin(std::string_view origin, const std::vector<std::string> &names, bool tls,
                  std::string_view host)
{
    const std::string o = lower(origin);
    const size_t mark = o.find("://");
    if (mark == std::string::npos) return false;
    const std::string scheme = o.substr(0, mark);
    if (scheme != "https" && (tls || scheme != "http")) return false;
    const auto page = authority_of(std::string_view(o).substr(mark + 3));
    if (!page) return false;
    if (same_address(*page, scheme, host)) return true;
    return std::any_of(names.begin(), names.end(), [&](const std::string &n) {
        std::string_view bare = n;
        if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']')
            bare = bare.substr(1, bare.size() - 2);
        return lower(bare) == page->name;
    });
}

}  // namespace kelmo
