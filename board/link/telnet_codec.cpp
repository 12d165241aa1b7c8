#include "board/link/telnet_codec.h"

namespace kelmo {

using namespace telnet;

namespace {

// The options the host agrees to, for its own side and the client's, in the
// order the opening offers them.
struct OptionRow {
    uint8_t option;
    bool ours;
    bool his;
};
constexpr OptionRow kOptions[] = {
    {kEcho, true, false},
    {kSga, true, true},
    {kBinary, true, true},
    {kTerminalType, false, true},
    {kNaws, false, true},
};

// As a client: the server echoes, and is told the terminal and window.
constexpr OptionRow kClientOptions[] = {
    {kEcho, false, true},
    {kSga, true, true},
    {kBinary, true, true},
    {kTerminalType, true, false},
    {kNaws, true, false},
};

std::string sub(uint8_t option, std::string_view body)
{
    std::string out = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
    out += TelnetCodec::encode(body);
    return out + std::string{static_cast<char>(kIac), static_cast<char>(kSe)};
}

// The verb that turns option on or off for side: WILL/WONT for ours,
// DO/DONT for the client's.
void say(std::string &to, TelnetCodec::Side side, bool on, uint8_t option)
{
    uint8_t verb = side == TelnetCodec::Side::us ? (on ? kWill : kWont) : (on ? kDo : kDont);
    to += {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

uint16_t big_endian(char high, char low)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(high) << 8 | static_cast<uint8_t>(low));
}

}  // namespace

bool TelnetCodec::supported(Side side, uint8_t option) const
{
    const auto check = [&](const auto &table) {
        for (const OptionRow &row : table)
            if (row.option == option) return side == Side::us ? row.ours : row.his;
        return false;
    };
    return mode_ == Mode::client ? check(kClientOptions) : check(kOptions);
}

std::string TelnetCodec::opening()
{
    std::string offers;
    if (mode_ == Mode::client) return offers;  // the server leads
    for (const OptionRow &row : kOptions) {
        if (row.ours) offers += request(Side::us, row.option, true);
        if (row.his) offers += request(Side::him, row.option, true);
    }
    return offers;
}

// RFC 1143: a request is sent only from a settled state; while one is
// pending, a change of mind is queued for when the answer comes.
std::string TelnetCodec::request(Side side, uint8_t option, bool enable)
{
    std::string sent;
    if (mode_ == Mode::passive || (enable && !supported(side, option))) return sent;
    OptionState &s = state(side, option);
    Q settled = enable ? Q::yes : Q::no;
    Q toward = enable ? Q::want_yes : Q::want_no;
    if (s.q == (enable ? Q::no : Q::yes)) {
        s.q = toward;
        say(sent, side, enable, option);
    } else if (s.q == toward) {
        s.opposite = false;
    } else if (s.q != settled) {
        s.opposite = true;
    }
    return sent;
}

void TelnetCodec::push(std::string_view received, TelnetInput &out)
{
    for (char c : received) step(static_cast<uint8_t>(c), out);
}

std::string TelnetCodec::encode(std::string_view data)
{
    std::string encoded;
    encoded.reserve(data.size());
    // Runs without IAC copied whole; a screen file seldom has any.
    for (size_t at = 0; at < data.size();) {
        const size_t iac = data.find(static_cast<char>(kIac), at);
        const size_t end = iac == std::string_view::npos ? data.size() : iac + 1;
        encoded.append(data.substr(at, end - at));
        if (iac != std::string_view::npos) encoded += static_cast<char>(kIac);
        at = end;
    }
    return encoded;
}

bool TelnetCodec::enabled(Side side, uint8_t option) const
{
    return (side == Side::us ? us_ : him_)[option].q == Q::yes;
}

bool TelnetCodec::settled(Side side, uint8_t option) const
{
    Q q = (side == Side::us ? us_ : him_)[option].q;
    return q == Q::yes || q == Q::no;
}

void TelnetCodec::step(uint8_t byte, TelnetInput &out)
{
    switch (parse_) {
    case Parse::data:
        if (byte == kIac) parse_ = Parse::iac;
        else data(byte, out);
        return;
    case Parse::iac:
        command(byte, out);
        return;
    case Parse::option:
        parse_ = Parse::data;
        negotiate(verb_, byte, out);
        return;
    case Parse::sb:
        if (byte == kIac) parse_ = Parse::sb_iac;
        else if (sb_.size() < kMaxSubnegotiation) sb_ += static_cast<char>(byte);
        return;
    case Parse::sb_iac:
        if (byte == kIac) {
            parse_ = Parse::sb;
            if (sb_.size() < kMaxSubnegotiation) sb_ += static_cast<char>(byte);
        } else if (byte == kSe) {
            parse_ = Parse::data;
            subnegotiation(out);
        } else {
            command(byte, out);  // the SE went missing: drop what was collected
        }
        return;
    }
}

// The byte after an IAC.  Commands without an option (NOP, GA, AYT, DM,
// BRK, a stray SE...) carry nothing for the caller and are dropped.
void TelnetCodec::command(uint8_t byte, TelnetInput &out)
{
    parse_ = Parse::data;
    if (byte == kIac) {
        data(byte, out);
    } else if (byte >= kWill) {
        verb_ = byte;
        parse_ = Parse::option;
    } else if (byte == kSb) {
        sb_.clear();
        parse_ = Parse::sb;
    }
}

// Enter arrives as CR LF, CR NUL or a lone CR; the CR goes out at once and
// the partner that may follow is dropped when it comes.
void TelnetCodec::data(uint8_t byte, TelnetInput &out)
{
    if (mode_ == Mode::client) {
        out.data += static_cast<char>(byte);
        return;
    }
    bool partner = after_cr_ && (byte == '\n' || byte == '\0');
    after_cr_ = byte == '\r';
    if (!partner) out.data += static_cast<char>(byte);
}

void TelnetCodec::negotiate(uint8_t verb, uint8_t option, TelnetInput &out)
{
    if (mode_ == Mode::passive) return;
    Side side = verb == kDo || verb == kDont ? Side::us : Side::him;
    bool was_on = enabled(side, option);
    if (verb == kWill || verb == kDo) asked_on(side, option, out.reply);
    else asked_off(side, option, out.reply);
    if (mode_ != Mode::client && side == Side::him && option == kTerminalType && !was_on && enabled(side, option))
        out.reply += sub(kTerminalType, std::string(1, static_cast<char>(kSend)));
    if (mode_ == Mode::client && side == Side::us && option == kNaws && !was_on && enabled(side, option))
        out.reply += window_bytes();
}

std::string TelnetCodec::window_bytes() const
{
    const auto [columns, rows] = window_;
    const char body[] = {static_cast<char>(columns >> 8), static_cast<char>(columns & 0xFF),
                         static_cast<char>(rows >> 8), static_cast<char>(rows & 0xFF)};
    return sub(kNaws, std::string_view(body, sizeof body));
}

std::string TelnetCodec::set_window(uint16_t columns, uint16_t rows)
{
    if (window_ == std::pair(columns, rows)) return "";
    window_ = {columns, rows};
    return enabled(Side::us, kNaws) ? window_bytes() : "";
}

// WILL for the client's side, DO for ours.
void TelnetCodec::asked_on(Side side, uint8_t option, std::string &reply)
{
    OptionState &s = state(side, option);
    switch (s.q) {
    case Q::no:
        if (supported(side, option)) s.q = Q::yes;
        say(reply, side, s.q == Q::yes, option);
        return;
    case Q::yes:
        return;
    case Q::want_no:  // our refusal answered by consent: the peer is wrong
        s.q = s.opposite ? Q::yes : Q::no;
        s.opposite = false;
        return;
    case Q::want_yes:
        s.q = s.opposite ? Q::want_no : Q::yes;
        if (s.opposite) say(reply, side, false, option);
        s.opposite = false;
        return;
    }
}

// WONT for the client's side, DONT for ours.
void TelnetCodec::asked_off(Side side, uint8_t option, std::string &reply)
{
    OptionState &s = state(side, option);
    switch (s.q) {
    case Q::no:
        return;
    case Q::yes:
        s.q = Q::no;
        say(reply, side, false, option);
        return;
    case Q::want_no:
        s.q = s.opposite ? Q::want_yes : Q::no;
        if (s.opposite) say(reply, side, true, option);
        s.opposite = false;
        return;
    case Q::want_yes:
        s.q = Q::no;
        s.opposite = false;
        return;
    }
}

void TelnetCodec::subnegotiation(TelnetInput &out)
{
    if (sb_.size() < 2) return;
    std::string_view body = std::string_view(sb_).substr(1);
    uint8_t option = static_cast<uint8_t>(sb_[0]);
    if (mode_ == Mode::client) {
        if (option == kTerminalType && static_cast<uint8_t>(body[0]) == kSend && enabled(Side::us, option))
            out.reply += sub(kTerminalType, std::string(1, static_cast<char>(kIs)) + terminal_type_);
        return;
    }
    if (option == kTerminalType && static_cast<uint8_t>(body[0]) == kIs)
        out.terminal_type = std::string(body.substr(1));
    else if (option == kNaws && body.size() == 4)
        out.window = {{big_endian(body[0], body[1]), big_endian(body[2], body[3])}};
}

TelnetCodec::OptionState &TelnetCodec::state(Side side, uint8_t option)
{
    return (side == Side::us ? us_ : him_)[option];
}

}  // namespace kelmo
