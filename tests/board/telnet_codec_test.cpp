#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "board/link/telnet_codec.h"

namespace kelmo {
namespace {

using namespace telnet;
using Side = TelnetCodec::Side;
using Window = std::pair<uint16_t, uint16_t>;

// Bytes written as a mix of codes and text: B({kIac, kDo, kEcho, "hi"}).
struct Piece {
    Piece(int byte) : text(1, static_cast<char>(byte)) {}
    Piece(const char *t) : text(t) {}
    Piece(std::string t) : text(std::move(t)) {}
    std::string text;
};
std::string B(std::initializer_list<Piece> pieces)
{
    std::string bytes;
    for (const Piece &p : pieces) bytes += p.text;
    return bytes;
}

const std::string kTtypeSend = B({kIac, kSb, kTerminalType, kSend, kIac, kSe});
const std::string kOpening = B({kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kDo, kSga, kIac, kWill, kBinary,
                                kIac, kDo, kBinary, kIac, kDo, kTerminalType, kIac, kDo, kNaws});

enum class Start { fresh, offered, passive };

TelnetCodec started(Start start)
{
    TelnetCodec codec(start == Start::passive ? TelnetCodec::Mode::passive : TelnetCodec::Mode::negotiate);
    if (start != Start::fresh) codec.opening();
    return codec;
}

// The ways one input is cut into pushes: whole, one byte at a time, and in
// two at every point.
std::vector<std::vector<std::string>> cuts(const std::string &input)
{
    std::vector<std::vector<std::string>> ways{{input}, {}};
    for (char c : input) ways[1].push_back(std::string(1, c));
    for (size_t at = 1; at < input.size(); ++at) ways.push_back({input.substr(0, at), input.substr(at)});
    return ways;
}

struct Case {
    const char *name;
    Start start;
    std::string input;
    std::string data;
    std::string reply;
    std::optional<std::string> terminal_type = {};
    std::optional<Window> window = {};
};

void expect_decoded(const Case &c)
{
    for (const auto &pushes : cuts(c.input)) {
        SCOPED_TRACE(testing::Message() << c.name << ", in " << pushes.size() << " pushes");
        TelnetCodec codec = started(c.start);
        TelnetInput out;
        for (const std::string &p : pushes) codec.push(p, out);
        EXPECT_EQ(out.data, c.data);
        EXPECT_EQ(out.reply, c.reply);
        EXPECT_EQ(out.terminal_type, c.terminal_type);
        EXPECT_EQ(out.window, c.window);
    }
}

TEST(TelnetCodec, OpeningOffersOnceInNegotiateModeAndNothingInDoorMode)
{
    TelnetCodec host(TelnetCodec::Mode::negotiate);
    EXPECT_EQ(host.opening(), kOpening);
    EXPECT_EQ(host.opening(), "");  // all still pending
    TelnetCodec passive(TelnetCodec::Mode::passive);
    EXPECT_EQ(passive.opening(), "");
}

TEST(TelnetCodec, AnswersOnlyWhatChangesAnOption)
{
    const Case cases[] = {
        {"client agrees to our echo", Start::offered, B({kIac, kDo, kEcho}), "", ""},
        {"client agrees to every offer", Start::offered,
         B({kIac, kDo, kEcho, kIac, kDo, kSga, kIac, kWill, kSga, kIac, kDo, kBinary, kIac, kWill, kBinary,
            kIac, kWill, kNaws}), "", ""},
        {"agreement repeated in YES", Start::offered,
         B({kIac, kDo, kEcho, kIac, kDo, kEcho, kIac, kWill, kSga, kIac, kWill, kSga}), "", ""},
        {"client asks first for our echo", Start::fresh, B({kIac, kDo, kEcho, kIac, kDo, kEcho}), "",
         B({kIac, kWill, kEcho})},
        {"client offers first to suppress go-ahead", Start::fresh, B({kIac, kWill, kSga}), "",
         B({kIac, kDo, kSga})},
        {"DO of an unknown option", Start::offered, B({kIac, kDo, 5}), "", B({kIac, kWont, 5})},
        {"DO of an option only the client may perform", Start::fresh, B({kIac, kDo, kTerminalType}), "",
         B({kIac, kWont, kTerminalType})},
        {"WILL of an unknown option", Start::offered, B({kIac, kWill, 39}), "", B({kIac, kDont, 39})},
        {"WILL of an option only we may perform", Start::offered, B({kIac, kWill, kEcho}), "",
         B({kIac, kDont, kEcho})},
        {"option code 255 is an option", Start::fresh, B({kIac, kWill, kIac, "x"}), "x",
         B({kIac, kDont, kIac})},
        {"client DONT ECHO once agreed", Start::offered,
         B({kIac, kDo, kEcho, kIac, kDont, kEcho, kIac, kDont, kEcho}), "", B({kIac, kWont, kEcho})},
        {"client WONT SGA once agreed", Start::fresh, B({kIac, kWill, kSga, kIac, kWont, kSga}), "",
         B({kIac, kDo, kSga, kIac, kDont, kSga})},
        {"our offers refused", Start::offered,
         B({kIac, kDont, kEcho, kIac, kDont, kSga, kIac, kWont, kSga, kIac, kDont, kBinary, kIac, kWont, kBinary,
            kIac, kWont, kTerminalType, kIac, kWont, kNaws}), "", ""},
        {"refusal of what is already off", Start::fresh, B({kIac, kWont, kNaws, kIac, kDont, kEcho}), "", ""},
        {"terminal type asked for on WILL", Start::offered, B({kIac, kWill, kTerminalType}), "", kTtypeSend},
        {"terminal type asked for once", Start::offered,
         B({kIac, kWill, kTerminalType, kIac, kWill, kTerminalType}), "", kTtypeSend},
        {"client offers terminal type unasked", Start::fresh, B({kIac, kWill, kTerminalType}), "",
         B({kIac, kDo, kTerminalType}) + kTtypeSend},
        {"client offers terminal type after refusing it", Start::offered,
         B({kIac, kWont, kTerminalType, kIac, kWill, kTerminalType}), "", B({kIac, kDo, kTerminalType}) + kTtypeSend},
        {"passive mode answers nothing", Start::passive,
         B({"a", kIac, kDo, kEcho, kIac, kWill, kTerminalType, kIac, kDo, 5, kIac, kWill, 39, kIac, kDont, kSga, "b"}),
         "ab", ""},
    };
    for (const Case &c : cases) expect_decoded(c);
}

TEST(TelnetCodec, TakesCommandsAndSubnegotiationsOutOfTheData)
{
    const std::string x100(100, 'x');
    const Case cases[] = {
        {"plain and 8-bit bytes", Start::fresh, "hi\x1b[A\x80\xfe\x01", "hi\x1b[A\x80\xfe\x01", ""},
        {"IAC IAC is one 0xFF", Start::fresh, B({"a", kIac, kIac, "b", kIac, kIac, kIac, kIac}), "a\xff" "b\xff\xff", ""},
        {"commands without option", Start::fresh,
         B({"a", kIac, kNop, "b", kIac, kGa, "c", kIac, kAyt, kIac, kDm, kIac, kBrk, kIac, kIp, kIac, kAo, kIac, kEc,
            kIac, kEl, kIac, kSe, "d", kIac, 7}), "abcd", ""},
        {"terminal type", Start::offered,
         B({"a", kIac, kSb, kTerminalType, kIs, "ANSI", kIac, kSe, "b"}), "ab", "", "ANSI"},
        {"terminal type, the latest wins", Start::fresh,
         B({kIac, kSb, kTerminalType, kIs, "XTERM", kIac, kSe, kIac, kSb, kTerminalType, kIs, "VT100", kIac, kSe}),
         "", "", "VT100"},
        {"terminal type SEND from the client is not a type", Start::fresh,
         B({kIac, kSb, kTerminalType, kSend, kIac, kSe}), "", ""},
        {"window 80 x 24", Start::offered, B({kIac, kSb, kNaws, 0, 80, 0, 24, kIac, kSe, "z"}), "z", "", {},
         Window{80, 24}},
        {"window 255 columns, its 0xFF doubled", Start::fresh,
         B({kIac, kSb, kNaws, 0, kIac, kIac, 0, 50, kIac, kSe}), "", "", {}, Window{255, 50}},
        {"window bytes high first", Start::fresh, B({kIac, kSb, kNaws, 1, 0, 3, 232, kIac, kSe}), "", "", {},
         Window{256, 1000}},
        {"window of the wrong length", Start::fresh, B({kIac, kSb, kNaws, 0, 80, 24, kIac, kSe, "k"}), "k", ""},
        {"unknown subnegotiation", Start::fresh, B({kIac, kSb, 39, 1, 2, kIac, kIac, kIac, kSe, "ok"}), "ok", ""},
        {"empty subnegotiation", Start::fresh, B({kIac, kSb, kIac, kSe, "ok"}), "ok", ""},
        {"over-long subnegotiation cut to its bound", Start::fresh,
         B({kIac, kSb, kTerminalType, kIs, x100, kIac, kSe, "ok"}), "ok", "",
         std::string(TelnetCodec::kMaxSubnegotiation - 2, 'x')},
        {"over-long unknown subnegotiation", Start::fresh, B({kIac, kSb, 39, x100, x100, kIac, kSe, "ok"}), "ok", ""},
        {"subnegotiation missing its SE", Start::fresh,
         B({kIac, kSb, kNaws, 0, 80, 0, 24, kIac, kWill, kSga, "ok"}), "ok", B({kIac, kDo, kSga})},
        {"passive mode still decodes", Start::passive,
         B({kIac, kSb, kNaws, 0, 132, 0, 43, kIac, kSe, kIac, kSb, kTerminalType, kIs, "ANSI", kIac, kSe, "d"}), "d",
         "", "ANSI", Window{132, 43}},
    };
    for (const Case &c : cases) expect_decoded(c);
}

TEST(TelnetCodec, EachEnterIsOneCr)
{
    const Case cases[] = {
        {"CR LF", Start::fresh, "a\r\nb", "a\rb", ""},
        {"CR NUL", Start::fresh, B({"a\r", 0, "b"}), "a\rb", ""},
        {"lone CR then data", Start::fresh, "\rab", "\rab", ""},
        {"lone CR at the end", Start::fresh, "ab\r", "ab\r", ""},
        {"two Enters", Start::fresh, "\r\r\n\r", "\r\r\r", ""},
        {"only one partner dropped", Start::fresh, B({"\r\n\n\r", 0, 0}), "\r\n\r" + std::string(1, '\0'), ""},
        {"LF and NUL alone pass", Start::fresh, B({"a\nb", 0, "c"}), B({"a\nb", 0, "c"}), ""},
        {"a command between CR and LF", Start::fresh, B({"\r", kIac, kNop, "\nx"}), "\rx", ""},
        {"IAC IAC after CR is data", Start::fresh, B({"\r", kIac, kIac, "\n"}), "\r\xff\n", ""},
    };
    for (const Case &c : cases) expect_decoded(c);
}

TEST(TelnetCodec, DeliversEachByteWithoutWaitingForTheNext)
{
    struct Step { std::string received; std::string data; };
    const Step steps[] = {
        {"a\r", "a\r"}, {"\n", ""}, {"b\r", "b\r"}, {B({0}), ""}, {"\r", "\r"}, {"c", "c"},
        {B({kIac}), ""}, {B({kIac, "d", kIac}), "\xff" "d"}, {B({kNop, "e"}), "e"},
    };
    TelnetCodec codec(TelnetCodec::Mode::negotiate);
    for (const Step &s : steps) {
        TelnetInput out;
        codec.push(s.received, out);
        EXPECT_EQ(out.data, s.data) << testing::PrintToString(s.received);
    }
}

TEST(TelnetCodec, EncodeDoublesEveryFf)
{
    struct Row { std::string data; std::string sent; };
    const Row rows[] = {
        {"", ""},
        {"plain\r\n\x1b[0m", "plain\r\n\x1b[0m"},
        {"\xff", "\xff\xff"},
        {"a\xff\xff" "b\xfe", "a\xff\xff\xff\xff" "b\xfe"},
    };
    for (const Row &r : rows) EXPECT_EQ(TelnetCodec::encode(r.data), r.sent);
}

TEST(TelnetCodec, ReportsWhatWasAgreed)
{
    struct Row {
        const char *name;
        Start start;
        std::string input;
        bool binary_in, binary_out, echo, sga_in, ttype;
    };
    const Row rows[] = {
        {"offers pending", Start::offered, "", false, false, false, false, false},
        {"typical client", Start::offered,
         B({kIac, kDo, kEcho, kIac, kDo, kSga, kIac, kWill, kSga, kIac, kDo, kBinary, kIac, kWill, kBinary,
            kIac, kWill, kTerminalType}), true, true, true, true, true},
        {"one way binary", Start::offered, B({kIac, kWill, kBinary, kIac, kDont, kBinary}), true, false, false,
         false, false},
        {"agreed then withdrawn", Start::offered,
         B({kIac, kWill, kBinary, kIac, kWont, kBinary, kIac, kDo, kEcho, kIac, kDont, kEcho}), false, false,
         false, false, false},
        {"passive mode tracks nothing", Start::passive, B({kIac, kWill, kBinary, kIac, kDo, kBinary, kIac, kDo, kEcho}),
         false, false, false, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        TelnetCodec codec = started(r.start);
        TelnetInput out;
        codec.push(r.input, out);
        EXPECT_EQ(codec.enabled(Side::him, kBinary), r.binary_in);
        EXPECT_EQ(codec.enabled(Side::us, kBinary), r.binary_out);
        EXPECT_EQ(codec.enabled(Side::us, kEcho), r.echo);
        EXPECT_EQ(codec.enabled(Side::him, kSga), r.sga_in);
        EXPECT_EQ(codec.enabled(Side::him, kTerminalType), r.ttype);
    }
}

// A change of mind while an answer is pending waits for that answer (RFC 1143).
TEST(TelnetCodec, QueuesAChangeOfMindUntilTheAnswerComes)
{
    struct Step {
        std::string received;           // pushed when not empty
        int ask = 0;                    // else +1 asks on, -1 asks off
        std::string sent;               // what the step sends
    };
    struct Script {
        const char *name;
        Side side;
        uint8_t option;
        std::vector<Step> steps;
        bool ends_on;
    };
    const Script scripts[] = {
        {"off while an offer is pending", Side::us, kEcho,
         {{"", -1, ""}, {B({kIac, kDo, kEcho}), 0, B({kIac, kWont, kEcho})}, {B({kIac, kDont, kEcho}), 0, ""}},
         false},
        {"off then on again before the answer", Side::us, kEcho,
         {{"", -1, ""}, {"", +1, ""}, {B({kIac, kDo, kEcho}), 0, ""}}, true},
        {"on again while turning off", Side::us, kEcho,
         {{B({kIac, kDo, kEcho}), 0, ""}, {"", -1, B({kIac, kWont, kEcho})}, {"", +1, ""},
          {B({kIac, kDont, kEcho}), 0, B({kIac, kWill, kEcho})}, {B({kIac, kDo, kEcho}), 0, ""}},
         true},
        {"off refused by a wrong WILL", Side::him, kBinary,
         {{B({kIac, kWill, kBinary}), 0, ""}, {"", -1, B({kIac, kDont, kBinary})},
          {B({kIac, kWill, kBinary}), 0, ""}},
         false},
        {"terminal type asked for after a queued retry", Side::him, kTerminalType,
         {{"", -1, ""}, {"", +1, ""}, {"", -1, ""}, {B({kIac, kWill, kTerminalType}), 0, B({kIac, kDont, kTerminalType})},
          {"", +1, ""}, {B({kIac, kWont, kTerminalType}), 0, B({kIac, kDo, kTerminalType})},
          {B({kIac, kWill, kTerminalType}), 0, kTtypeSend}},
         true},
        {"asking for what is agreed sends nothing", Side::us, kSga,
         {{B({kIac, kDo, kSga}), 0, ""}, {"", +1, ""}}, true},
        {"asking for an unsupported option sends nothing", Side::us, kNaws,
         {{"", +1, ""}, {"", -1, ""}}, false},
    };
    for (const Script &s : scripts) {
        SCOPED_TRACE(s.name);
        TelnetCodec codec = started(Start::offered);
        for (const Step &step : s.steps) {
            TelnetInput out;
            if (step.ask != 0) {
                EXPECT_EQ(codec.request(s.side, s.option, step.ask > 0), step.sent);
            } else {
                codec.push(step.received, out);
                EXPECT_EQ(out.reply, step.sent);
            }
        }
        EXPECT_EQ(codec.enabled(s.side, s.option), s.ends_on);
    }
}

TEST(TelnetCodec, RequestsSendNothingInDoorMode)
{
    TelnetCodec passive(TelnetCodec::Mode::passive);
    EXPECT_EQ(passive.request(Side::us, kEcho, true), "");
    EXPECT_EQ(passive.request(Side::him, kNaws, true), "");
}

// Two hosts offering to each other settle within a few exchanges.
TEST(TelnetCodec, TwoHostsNegotiatingSettle)
{
    TelnetCodec a(TelnetCodec::Mode::negotiate), b(TelnetCodec::Mode::negotiate);
    std::string to_b = a.opening(), to_a = b.opening();
    int exchanges = 0;
    for (; !to_a.empty() || !to_b.empty(); ++exchanges) {
        ASSERT_LT(exchanges, 4) << "still negotiating";
        TelnetInput at_a, at_b;
        a.push(to_a, at_a);
        b.push(to_b, at_b);
        EXPECT_EQ(at_a.data + at_b.data, "");
        to_b = at_a.reply;
        to_a = at_b.reply;
    }
    for (TelnetCodec *host : {&a, &b}) {
        EXPECT_TRUE(host->enabled(Side::him, kBinary) && host->enabled(Side::us, kBinary));
        EXPECT_TRUE(host->enabled(Side::us, kSga) && host->enabled(Side::him, kSga));
        EXPECT_FALSE(host->enabled(Side::us, kEcho));  // neither lets the other echo
        EXPECT_FALSE(host->enabled(Side::him, kNaws));
    }
}

}  // namespace
}  // namespace kelmo

namespace kelmo {
namespace {

// As a door server's client: the server leads, told the terminal type and
// window it asks for; its bytes are data as sent.
TEST(TelnetClientCodec, TellsTheServerTheTerminalAndWindowItAsksFor)
{
    struct Step { std::string from_server; std::string data; std::string reply; };
    const std::string naws = B({kIac, kSb, kNaws, 0, 100, 0, 30, kIac, kSe});
    const Step steps[] = {
        {B({kIac, kDo, kTerminalType}), "", B({kIac, kWill, kTerminalType})},
        {B({kIac, kSb, kTerminalType, kSend, kIac, kSe}), "", B({kIac, kSb, kTerminalType, kIs, "xterm", kIac, kSe})},
        {B({kIac, kDo, kNaws}), "", B({kIac, kWill, kNaws}) + naws},
        {B({kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kDo, kEcho, kIac, kDo, 39}), "",
         B({kIac, kDo, kEcho, kIac, kDo, kSga, kIac, kWont, kEcho, kIac, kWont, 39})},
        {B({"login:\r\n", kIac, kIac, "\r", 0}), B({"login:\r\n", kIac, "\r", 0}), ""},
    };
    TelnetCodec client(TelnetCodec::Mode::client);
    EXPECT_EQ(client.opening(), "");
    client.set_terminal_type("xterm");
    EXPECT_EQ(client.set_window(100, 30), "");  // kept until the server agrees to NAWS
    for (const Step &s : steps) {
        TelnetInput in;
        client.push(s.from_server, in);
        EXPECT_EQ(in.data, s.data);
        EXPECT_EQ(in.reply, s.reply);
    }
    EXPECT_EQ(client.set_window(100, 30), "");
    EXPECT_EQ(client.set_window(255, 40), B({kIac, kSb, kNaws, 0, kIac, kIac, 0, 40, kIac, kSe}));
}

}  // namespace
}  // namespace kelmo
