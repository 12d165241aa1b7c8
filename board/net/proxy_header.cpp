#include "board/net/proxy_header.h"

#include <algorithm>
#include <vector>

#include "board/net/big_endian.h"

namespace kelmo {
namespace {

constexpr std::string_view kV1Start = "PROXY ";
constexpr size_t kV1Max = 107;  // the longest line the protocol allows, CR LF included
constexpr std::string_view kV2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr size_t kV2Fixed = 16;
constexpr size_t kV2Inet = 12;   // two IPv4 addresses and two ports
constexpr size_t kV2Inet6 = 36;  // two IPv6 addresses and two ports

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    for (size_t at = 0; at <= line.size();) {
        size_t end = std::min(line.find(' ', at), line.size());
        out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::optional<uint16_t> port_number(std::string_view text)
{
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + unsigned(c - '0');
    }
    if (n > 65535) return std::nullopt;
    return static_cast<uint16_t>(n);
}

}  // namespace

void ProxyHeaderDecoder::fail(std::string why)
{
    status_ = Status::bad;
    problem_ = "bad PROXY header: " + why;
}

size_t ProxyHeaderDecoder::push(std::string_view bytes)
{
    if (status_ != Status::more || bytes.empty()) return 0;
    if (version_ == 0) version_ = bytes[0] == kV2Signature[0] ? 2 : 1;
    return version_ == 1 ? push_v1(bytes) : push_v2(bytes);
}

size_t ProxyHeaderDecoder::push_v1(std::string_view bytes)
{
    size_t taken = 0;
    while (taken < bytes.size() && status_ == Status::more) {
        head_ += bytes[taken++];
        const size_t n = head_.size();
        if (n <= kV1Start.size() && head_ != kV1Start.substr(0, n))
            fail("no PROXY signature");
        else if (n >= 2 && head_[n - 2] == '\r' && head_[n - 1] == '\n')
            finish_v1();
        else if (n >= kV1Max)
            fail("line too long");
    }
    return taken;
}

void ProxyHeaderDecoder::finish_v1()
{
    auto w = words(std::string_view(head_).substr(0, head_.size() - 2));
    if (w.size() >= 2 && w[1] == "UNKNOWN") {
        status_ = Status::done;  // the rest of the line may be anything
        return;
    }
    if (w.size() != 6 || (w[1] != "TCP4" && w[1] != "TCP6")) return fail("not TCP4, TCP6 or UNKNOWN");
    auto source = parse_ip(w[2]);
    auto destination = parse_ip(w[3]);
    auto source_port = port_number(w[4]);
    const bool v6 = w[1] == "TCP6";
    // inet_pton would take an IPv4 text as TCP6's; a mapped address is fine.
    const bool v4_text = w[2].find(':') == std::string_view::npos;
    if (!source || !destination || !source_port || !port_number(w[5]) || v4_text == v6)
        return fail("bad address or port");
    source_ = ProxySource{*source, *source_port};
    status_ = Status::done;
}

size_t ProxyHeaderDecoder::push_v2(std::string_view bytes)
{
    size_t taken = 0;
    while (taken < bytes.size() && status_ == Status::more && head_.size() < kV2Fixed) {
        head_ += bytes[taken++];
        const size_t n = head_.size();
        if (n <= kV2Signature.size() && head_ != kV2Signature.substr(0, n))
            fail("no PROXY signature");
        else if (n == 13 && (uint8_t(head_[12]) >> 4) != 2)
            fail("not version 2");
        else if (n == 13 && (head_[12] & 0x0f) > 1)
            fail("unknown command");
        else if (n == kV2Fixed)
            v2_length_ = big_endian16(std::string_view(head_).substr(14));
    }
    // The addresses are kept; TLVs after them are skipped as they come.
    const size_t kept = kV2Fixed + kV2Inet6;
    while (taken < bytes.size() && status_ == Status::more && v2_taken_ < v2_length_) {
        const size_t n = std::min(bytes.size() - taken, v2_length_ - v2_taken_);
        const size_t room = head_.size() < kept ? kept - head_.size() : 0;
        head_.append(bytes.substr(taken, std::min(n, room)));
        taken += n;
        v2_taken_ += n;
    }
    if (status_ == Status::more && head_.size() >= kV2Fixed && v2_taken_ == v2_length_) finish_v2();
    return taken;
}

void ProxyHeaderDecoder::finish_v2()
{
    const bool local = (head_[12] & 0x0f) == 0;
    const int family = uint8_t(head_[13]) >> 4;  // 1 IPv4, 2 IPv6
    const int transport = head_[13] & 0x0f;      // 1 stream, 2 datagram
    status_ = Status::done;
    if (local || (family != 1 && family != 2) || (transport != 1 && transport != 2)) return;
    const std::string_view a = std::string_view(head_).substr(kV2Fixed);
    const size_t need = family == 1 ? kV2Inet : kV2Inet6;
    if (v2_length_ < need) return fail("addresses cut short");
    ProxySource source;
    source.address.v6 = family == 2;
    const size_t size = family == 1 ? 4 : 16;
    std::copy_n(a.begin(), size, source.address.bytes.begin());
    source.address = unmapped(source.address);
    source.port = big_endian16(a.substr(2 * size));
    source_ = source;
}

}  // namespace kelmo
