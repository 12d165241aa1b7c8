// The PROXY protocol header (version 1 text, version 2 binary) a load
// balancer sends before the caller's bytes, naming the caller's address.
// A decoder of pushed bytes that owns no descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/net/ip_address.h"

namespace kelmo {

struct ProxySource {
    IpAddress address;
    uint16_t port = 0;
};

class ProxyHeaderDecoder {
public:
    enum class Status { more, done, bad };

    // Takes bytes up to the end of the header and no further; how many it
    // took.  Bytes after the header are the caller's and are left alone.
    size_t push(std::string_view bytes);

    Status status() const { return status_; }
    // When done: the caller's address, or nothing for a header that names
    // none (v1 UNKNOWN, v2 LOCAL or a family other than TCP/UDP over IP),
    // where the connection's own address stands.
    const std::optional<ProxySource> &source() const { return source_; }
    // When bad: why, for the log.
    const std::string &problem() const { return problem_; }

private:
    size_t push_v1(std::string_view bytes);
    size_t push_v2(std::string_view bytes);
    void finish_v1();
    void finish_v2();
    void fail(std::string why);

    Status status_ = Status::more;
    int version_ = 0;
    std::string head_;       // v1: the line so far; v2: the fixed part and addresses
    size_t v2_length_ = 0;   // v2: bytes after the 16-byte fixed part
    size_t v2_taken_ = 0;    // v2: of those, taken so far
    std::optional<ProxySource> source_;
    std::string problem_;
};

}  // namespace kelmo
