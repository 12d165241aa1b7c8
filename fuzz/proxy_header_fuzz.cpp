// The PROXY header decoder: the input's first byte seeds the cut, the rest
// is what a balancer (or anyone) sends first.
#include <cstdint>
#include <string>
#include <string_view>

#include "board/net/proxy_header.h"
#include "fuzz/fuzz_support.h"

namespace {

using kelmo::ProxyHeaderDecoder;

struct Outcome {
    ProxyHeaderDecoder::Status status;
    size_t taken = 0;
    std::string source;
    bool operator==(const Outcome &) const = default;
};

Outcome decode(const std::vector<std::string_view> &pieces)
{
    ProxyHeaderDecoder d;
    Outcome o{};
    for (std::string_view p : pieces) {
        const size_t t = d.push(p);
        FUZZ_CHECK(t <= p.size());
        FUZZ_CHECK(t == p.size() || d.status() != ProxyHeaderDecoder::Status::more);
        o.taken += t;
    }
    o.status = d.status();
    if (d.source()) o.source = d.source()->address.text() + " " + std::to_string(d.source()->port);
    FUZZ_CHECK(d.status() != ProxyHeaderDecoder::Status::bad || !d.problem().empty());
    FUZZ_CHECK(d.status() == ProxyHeaderDecoder::Status::done || !d.source());
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto run = kelmo::fuzz::cut_by_first_byte(data, size, decode);
    if (!run) return 0;
    const auto &[input, whole] = *run;
    if (whole.status != ProxyHeaderDecoder::Status::done) return 0;
    // A header ends itself: what follows it is never taken.
    const std::string longer = std::string(input.substr(0, whole.taken)) + "PROXY \r\n\r\n";
    const Outcome again = decode({longer});
    FUZZ_CHECK(again.taken == whole.taken && again.source == whole.source);
    // A source found is one a v1 header can name again.
    if (!whole.source.empty()) {
        const bool v6 = whole.source.find(':') != std::string::npos;
        const size_t blank = whole.source.find(' ');
        const std::string line = std::string("PROXY ") + (v6 ? "TCP6 " : "TCP4 ") +
                                 whole.source.substr(0, blank) + (v6 ? " ::1 " : " 127.0.0.1 ") +
                                 whole.source.substr(blank + 1) + " 23\r\n";
        FUZZ_CHECK(decode({line}).source == whole.source);
    }
    return 0;
}
