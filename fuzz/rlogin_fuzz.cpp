// rlogin's handshake and input decoders: the first byte seeds the cut, the
// rest is what the client sends from its first byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "board/net/rlogin_handshake.h"
#include "fuzz/fuzz_support.h"

namespace {

using kelmo::RloginHandshake;

struct Outcome {
    RloginHandshake::Status status;
    size_t taken = 0;
    std::string fields;
    std::string keys;  // what follows the handshake, as the caller's input
};

Outcome decode(const std::vector<std::string_view> &pieces)
{
    RloginHandshake h;
    kelmo::RloginInput input;
    Outcome o{};
    for (std::string_view p : pieces) {
        const size_t t = h.push(p);
        FUZZ_CHECK(t <= p.size());
        o.taken += t;
        if (h.status() == RloginHandshake::Status::done) o.keys += input.push(p.substr(t));
    }
    h.end();
    o.status = h.status();
    FUZZ_CHECK(o.status != RloginHandshake::Status::more);
    if (o.status == RloginHandshake::Status::done) {
        const kelmo::RloginHello &x = h.hello();
        for (const std::string *f : {&x.client_user, &x.server_user, &x.terminal_type, &x.speed}) {
            FUZZ_CHECK(f->size() <= RloginHandshake::kMaxField);
            FUZZ_CHECK(f->find('\0') == std::string::npos);
        }
        FUZZ_CHECK(x.terminal_type.find('/') == std::string::npos);
        o.fields = x.client_user + '\0' + x.server_user + '\0' + x.terminal_type + '\0' + x.speed;
        if (input.window()) o.fields += "window " + std::to_string(input.window()->rows);
    }
    return o;
}

// Whether sub is made of bytes of text taken in order.
bool subsequence(std::string_view sub, std::string_view text)
{
    size_t at = 0;
    for (char c : text)
        if (at < sub.size() && sub[at] == c) ++at;
    return at == sub.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
    const Outcome whole = decode({input});
    for (const auto &cut : {kelmo::fuzz::bytes_of(input), kelmo::fuzz::pieces(input, data[0])}) {
        const Outcome o = decode(cut);
        FUZZ_CHECK(o.status == whole.status && o.taken == whole.taken && o.fields == whole.fields);
        FUZZ_CHECK(o.keys == whole.keys);
    }
    // Keys are the client's bytes in order, a window message never among them.
    FUZZ_CHECK(subsequence(whole.keys, input.substr(whole.taken)));
    FUZZ_CHECK(whole.keys.find("\xff\xffss") == std::string::npos);
    return 0;
}
