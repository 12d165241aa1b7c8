// The telnet decoder over fuzzed bytes, and two codecs negotiating with each
// other.  Input byte 0: bit 0 passive mode; bit 1 the codec sends its opening
// first; bit 2 the rest is a negotiation script (below) instead of bytes
// from a client; byte 1 seeds the cut into pieces.
//
// Decoding: pushed whole, one byte at a time and in seeded pieces, the bytes
// give the same data, replies, terminal type and window, and leave the same
// options agreed.  Replies hold only whole negotiations (IAC, a verb, an
// option; WILL and DO only for options the host supports) and the
// terminal-type SEND request, and nothing at all in passive mode.  Data holds
// no more 0xFF bytes than IAC IAC pairs came in, and sent again as telnet
// sends data it decodes to itself.
//
// Negotiating: each script byte makes one side request an option on or off,
// or hands over part of what one side sent the other.  Once everything sent
// has been delivered, both sides are settled on every option and agree; an
// option only one side asked about is as it last asked, when both sides
// support it, else off.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/link/telnet_codec.h"
#include "fuzz/fuzz_support.h"

namespace {

using kelmo::TelnetCodec;
using kelmo::TelnetInput;
using Side = TelnetCodec::Side;
namespace telnet = kelmo::telnet;

// The supported options and a few the host refuses.
constexpr uint8_t kOptions[] = {telnet::kEcho, telnet::kSga,  telnet::kBinary, telnet::kTerminalType,
                                telnet::kNaws, 5 /* status */, 34 /* linemode */, 255};

bool ours(uint8_t option)
{
    return option == telnet::kEcho || option == telnet::kSga || option == telnet::kBinary;
}
bool his(uint8_t option)
{
    return option == telnet::kSga || option == telnet::kBinary || option == telnet::kTerminalType ||
           option == telnet::kNaws;
}

void check_reply(std::string_view reply)
{
    static const std::string kTerminalTypeSend = {
        static_cast<char>(telnet::kIac),  static_cast<char>(telnet::kSb),
        static_cast<char>(telnet::kTerminalType), static_cast<char>(telnet::kSend),
        static_cast<char>(telnet::kIac),  static_cast<char>(telnet::kSe)};
    while (!reply.empty()) {
        if (reply.starts_with(kTerminalTypeSend)) {
            reply.remove_prefix(kTerminalTypeSend.size());
            continue;
        }
        FUZZ_CHECK(reply.size() >= 3);
        const auto verb = static_cast<uint8_t>(reply[1]);
        const auto option = static_cast<uint8_t>(reply[2]);
        FUZZ_CHECK(static_cast<uint8_t>(reply[0]) == telnet::kIac);
        FUZZ_CHECK(verb >= telnet::kWill);
        if (verb == telnet::kWill) FUZZ_CHECK(ours(option));
        if (verb == telnet::kDo) FUZZ_CHECK(his(option));
        reply.remove_prefix(3);
    }
}

struct Decoded {
    TelnetInput input;
    std::vector<bool> agreed;

    bool operator==(const Decoded &o) const
    {
        return input.data == o.input.data && input.reply == o.input.reply &&
               input.terminal_type == o.input.terminal_type && input.window == o.input.window &&
               agreed == o.agreed;
    }
};

Decoded decode(TelnetCodec::Mode mode, bool opening, const std::vector<std::string_view> &pieces)
{
    TelnetCodec codec(mode);
    Decoded out;
    if (opening) check_reply(codec.opening());
    for (std::string_view piece : pieces) {
        const size_t replied = out.input.reply.size();
        codec.push(piece, out.input);
        check_reply(std::string_view(out.input.reply).substr(replied));
    }
    for (int option = 0; option < 256; ++option)
        for (Side side : {Side::us, Side::him}) {
            out.agreed.push_back(codec.enabled(side, static_cast<uint8_t>(option)));
            if (mode == TelnetCodec::Mode::passive) FUZZ_CHECK(!out.agreed.back());
        }
    return out;
}

size_t doubled_iacs(std::string_view bytes)
{
    size_t pairs = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (static_cast<uint8_t>(bytes[i]) == telnet::kIac &&
            static_cast<uint8_t>(bytes[i + 1]) == telnet::kIac) {
            ++pairs;
            ++i;
        }
    return pairs;
}

void check_decoding(TelnetCodec::Mode mode, bool opening, uint32_t seed, std::string_view bytes)
{
    const Decoded whole = decode(mode, opening, {bytes});
    FUZZ_CHECK(decode(mode, opening, kelmo::fuzz::bytes_of(bytes)) == whole);
    FUZZ_CHECK(decode(mode, opening, kelmo::fuzz::pieces(bytes, seed)) == whole);
    if (mode == TelnetCodec::Mode::passive) FUZZ_CHECK(whole.input.reply.empty());

    const std::string &data = whole.input.data;
    FUZZ_CHECK(data.size() <= bytes.size());
    size_t ff = 0;
    for (char c : data) ff += static_cast<uint8_t>(c) == telnet::kIac;
    FUZZ_CHECK(ff <= doubled_iacs(bytes));
    // Sent as telnet sends data (0xFF doubled, CR as CR NUL), it decodes back.
    std::string wire;
    for (char c : TelnetCodec::encode(data)) {
        wire += c;
        if (c == '\r') wire += '\0';
    }
    TelnetCodec again(TelnetCodec::Mode::passive);
    TelnetInput redecoded;
    again.push(wire, redecoded);
    FUZZ_CHECK(redecoded.data == data);
}

// What one side sent the other and has not been delivered yet.
struct Wire {
    TelnetCodec codec{TelnetCodec::Mode::negotiate};
    std::string outgoing;

    void receive(std::string_view bytes)
    {
        TelnetInput in;
        codec.push(bytes, in);
        check_reply(in.reply);
        FUZZ_CHECK(in.data.empty());
        FUZZ_CHECK(!in.window.has_value() && !in.terminal_type.has_value());
        outgoing += in.reply;
    }
};

void deliver(Wire &from, Wire &to, size_t count)
{
    count = std::min(count, from.outgoing.size());
    const std::string bytes = from.outgoing.substr(0, count);
    from.outgoing.erase(0, count);
    to.receive(bytes);
}

// Who asked for an option of one side, host's or client's, and what the
// last request wanted.
struct Wishes {
    bool asked[2][2][256] = {};  // [asker: host, client][side whose option: host's, client's]
    bool last_on[2][256] = {};

    void note(int asker, Side side, uint8_t option, bool on)
    {
        const int owner = side == Side::us ? asker : 1 - asker;
        asked[asker][owner][option] = true;
        last_on[owner][option] = on;
    }
};

void request(Wire &wire, int asker, Wishes &wishes, Side side, uint8_t option, bool on)
{
    wire.outgoing += wire.codec.request(side, option, on);
    wishes.note(asker, side, option, on);
}

void open(Wire &wire, int asker, Wishes &wishes)
{
    wire.outgoing += wire.codec.opening();
    for (int n = 0; n < 256; ++n) {
        const auto option = static_cast<uint8_t>(n);
        if (ours(option)) wishes.note(asker, Side::us, option, true);
        if (his(option)) wishes.note(asker, Side::him, option, true);
    }
}

void check_negotiation(bool opening, bool both_open, std::string_view script)
{
    Wire host, client;
    Wishes wishes;
    if (opening) open(host, 0, wishes);
    if (both_open) open(client, 1, wishes);
    for (char c : script) {
        const auto byte = static_cast<uint8_t>(c);
        const uint8_t option = kOptions[(byte >> 3) % std::size(kOptions)];
        const Side side = byte & 2 ? Side::him : Side::us;
        const bool on = byte & 4;
        switch (byte & 1 ? 2 + (byte >> 7) : byte >> 7) {
        case 0: request(host, 0, wishes, side, option, on); break;
        case 1: request(client, 1, wishes, side, option, on); break;
        case 2: deliver(host, client, (byte >> 1) & 7); break;
        default: deliver(client, host, (byte >> 1) & 7); break;
        }
    }
    for (int round = 0; !host.outgoing.empty() || !client.outgoing.empty(); ++round) {
        FUZZ_CHECK(round < 64);
        deliver(host, client, host.outgoing.size());
        deliver(client, host, client.outgoing.size());
    }
    for (int n = 0; n < 256; ++n) {
        const auto option = static_cast<uint8_t>(n);
        for (Side side : {Side::us, Side::him}) {
            FUZZ_CHECK(host.codec.settled(side, option));
            FUZZ_CHECK(client.codec.settled(side, option));
        }
        FUZZ_CHECK(host.codec.enabled(Side::us, option) == client.codec.enabled(Side::him, option));
        FUZZ_CHECK(host.codec.enabled(Side::him, option) == client.codec.enabled(Side::us, option));
        // Asked for by one side only, an option ends as last asked when
        // both agree to it, and off otherwise.
        for (int owner = 0; owner < 2; ++owner) {
            if (wishes.asked[0][owner][option] == wishes.asked[1][owner][option]) continue;
            const bool on = (owner == 0 ? host : client).codec.enabled(Side::us, option);
            FUZZ_CHECK(on == (wishes.last_on[owner][option] && ours(option) && his(option)));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const std::string_view rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    if (mode & 4)
        check_negotiation(mode & 2, mode & 8, rest);
    else
        check_decoding(mode & 1 ? TelnetCodec::Mode::passive : TelnetCodec::Mode::negotiate, mode & 2,
                       data[1], rest);
    return 0;
}
