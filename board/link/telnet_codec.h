// Telnet for callers on a socket (RFC 854/855): takes apart what the client
// sends and negotiates options with it.  Owns no descriptor: the connection
// pushes the bytes it read and sends what the codec says to send.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kelmo {

namespace telnet {
// Commands.
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kNop = 241;
inline constexpr uint8_t kDm = 242;
inline constexpr uint8_t kBrk = 243;
inline constexpr uint8_t kIp = 244;
inline constexpr uint8_t kAo = 245;
inline constexpr uint8_t kAyt = 246;
inline constexpr uint8_t kEc = 247;
inline constexpr uint8_t kEl = 248;
inline constexpr uint8_t kGa = 249;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;
// Options.
inline constexpr uint8_t kBinary = 0;         // RFC 856
inline constexpr uint8_t kEcho = 1;           // RFC 857
inline constexpr uint8_t kSga = 3;            // suppress go-ahead, RFC 858
inline constexpr uint8_t kTerminalType = 24;  // RFC 1091
inline constexpr uint8_t kNaws = 31;          // window size, RFC 1073
// Terminal-type subnegotiation verbs.
inline constexpr uint8_t kIs = 0;
inline constexpr uint8_t kSend = 1;
}  // namespace telnet

// What pushed bytes produced; push appends to it.
struct TelnetInput {
    std::string data;   // the caller's bytes, commands removed, each Enter one CR
    std::string reply;  // to send back to the client as it stands
    std::optional<std::string> terminal_type;              // the latest TERMINAL-TYPE IS
    std::optional<std::pair<uint16_t, uint16_t>> window;   // columns, rows of the latest NAWS; 0 is unknown
};

class TelnetCodec {
public:
    // negotiate: the host speaks telnet itself.  passive: someone else negotiated
    // already; the codec sends and answers nothing, only decodes.  client:
    // the host is a telnet client of a server (a door server), telling its
    // terminal type and window when asked; the server's bytes are data as
    // they are, CR LF and all.
    enum class Mode { negotiate, passive, client };
    // us: options the host performs (WILL/WONT); him: the client's (DO/DONT).
    enum class Side { us, him };
    // A subnegotiation's bytes kept, option byte included; the rest is dropped.
    static constexpr size_t kMaxSubnegotiation = 64;

    explicit TelnetCodec(Mode mode) : mode_(mode) {}

    // What to send first, once: in negotiate mode WILL ECHO, WILL and DO
    // SUPPRESS-GO-AHEAD, WILL and DO BINARY, DO TERMINAL-TYPE, DO NAWS, each
    // left pending until answered; "" in passive mode.
    std::string opening();
    // Asks to turn option on side on or off (RFC 1143); the bytes to send,
    // "" when nothing need be sent now, in passive mode or for an option the
    // host does not support.
    std::string request(Side side, uint8_t option, bool enable);
    // Decodes received, which may end anywhere, even inside a command.
    // Answers only requests that change an option, refusing unsupported
    // ones, and asks for the terminal type once the client agrees to send it.
    void push(std::string_view received, TelnetInput &out);
    // data with every 0xFF doubled, ready to send.
    static std::string encode(std::string_view data);

    // client mode: the terminal type told when the server asks for it.
    void set_terminal_type(std::string type) { terminal_type_ = std::move(type); }
    // client mode: the window told once the server agrees to NAWS, and the
    // bytes that tell it now (empty while NAWS is off or it is unchanged).
    std::string set_window(uint16_t columns, uint16_t rows);

    // Whether option is agreed on for side (never in passive mode).
    bool enabled(Side side, uint8_t option) const;
    // Whether no answer about option on side is awaited.
    bool settled(Side side, uint8_t option) const;

private:
    enum class Q : uint8_t { no, yes, want_no, want_yes };
    struct OptionState {
        Q q = Q::no;
        bool opposite = false;  // once the pending answer arrives, ask the other way
    };
    enum class Parse : uint8_t { data, iac, option, sb, sb_iac };

    void step(uint8_t byte, TelnetInput &out);
    void command(uint8_t byte, TelnetInput &out);
    void data(uint8_t byte, TelnetInput &out);
    void negotiate(uint8_t verb, uint8_t option, TelnetInput &out);
    void asked_on(Side side, uint8_t option, std::string &reply);
    void asked_off(Side side, uint8_t option, std::string &reply);
    void subnegotiation(TelnetInput &out);
    OptionState &state(Side side, uint8_t option);
    bool supported(Side side, uint8_t option) const;
    std::string window_bytes() const;

    Mode mode_;
    Parse parse_ = Parse::data;
    uint8_t verb_ = 0;
    bool after_cr_ = false;
    std::string sb_;
    std::array<OptionState, 256> us_{};
    std::array<OptionState, 256> him_{};
    std::string terminal_type_ = "ansi";
    std::pair<uint16_t, uint16_t> window_{80, 25};
};

}  // namespace kelmo
