#include "board/web/forwarded_for.h"

#include <cctype>

namespace kelmo {
namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> split(std::string_view s, char by)
{
    std::vector<std::string_view> out;
    for (size_t at = 0; at <= s.size();) {
        const size_t end = std::min(s.find(by, at), s.size());
        out.push_back(trimmed(s.substr(at, end - at)));
        at = end + 1;
    }
    return out;
}

bool same_letters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// One hop as peer text and its address: "1.2.3.4", "1.2.3.4:80",
// "[::1]", "[::1]:80", "::1" (X-Forwarded-For's bare IPv6).
std::optional<std::pair<std::string, IpAddress>> hop(std::string_view text)
{
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    if (auto bare = parse_ip(text)) return std::pair{bare->v6 ? "[" + bare->text() + "]" : bare->text(), *bare};
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        auto v6 = parse_ip(text.substr(1, text.size() - 2));
        if (!v6 || !v6->v6) return std::nullopt;
        return std::pair{"[" + v6->text() + "]", *v6};
    }
    auto with_port = peer_address(text);
    const std::string_view port = text.substr(text.rfind(':') + 1);
    if (!with_port || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535)
        return std::nullopt;
    return std::pair{std::string(text), *with_port};
}

// The hops a Forwarded header names, farthest first; a hop that is not an
// address ("unknown", "_hidden") stops the walk there.
std::vector<std::string_view> forwarded_hops(std::string_view header)
{
    std::vector<std::string_view> hops;
    for (std::string_view element : split(header, ','))
        for (std::string_view pair : split(element, ';')) {
            const size_t eq = pair.find('=');
            if (eq != std::string_view::npos && same_letters(trimmed(pair.substr(0, eq)), "for"))
                hops.push_back(trimmed(pair.substr(eq + 1)));
        }
    return hops;
}

}  // namespace

std::optional<std::string> forwarded_caller(const IpAddress &peer, std::string_view forwarded,
                                            std::string_view x_forwarded_for,
                                            const std::vector<AddressRange> &trusted)
{
    if (!in_ranges(trusted, peer)) return std::nullopt;
    const std::vector<std::string_view> hops =
        !trimmed(forwarded).empty() ? forwarded_hops(forwarded) : split(x_forwarded_for, ',');
    for (auto at = hops.rbegin(); at != hops.rend(); ++at) {
        auto h = hop(*at);
        if (!h) return std::nullopt;  // a hop we cannot read: nothing before it is believed
        if (!in_ranges(trusted, h->second)) return h->first;
    }
    return std::nullopt;
}

}  // namespace kelmo
