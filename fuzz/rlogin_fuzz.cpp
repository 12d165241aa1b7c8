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
    bool operator==(const Outcome &) const = default;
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

// The caller's keys as a plain scan finds them: twelve bytes skipped
// wherever FF FF 's' 's' starts, and a tail that may still become a window
// message held back.
std::string model_keys(std::string_view rest)
{
    constexpr std::string_view magic = "\xff\xffss";
    std::string keys;
    for (size_t i = 0; i < rest.size();) {
        const std::string_view here = rest.substr(i);
        const bool opens = here.substr(0, 4) == magic.substr(0, std::min<size_t>(4, here.size()));
        if (opens && here.size() < 12) break;
        if (opens) {
            i += 12;
            continue;
        }
        keys += rest[i++];
    }
    return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto run = kelmo::fuzz::cut_by_first_byte(data, size, decode);
    if (!run) return 0;
    const auto &[input, whole] = *run;
    if (whole.status == RloginHandshake::Status::done)
        FUZZ_CHECK(whole.keys == model_keys(input.substr(whole.taken)));
    return 0;
}
