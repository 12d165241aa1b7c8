#include <unistd.h>

#include <memory>
#include <optional>

#include "board/activity_log.h"
#include "board/console/node_return.h"
#include "board/console/watch_socket.h"
#include "board/quoted.h"
#include "board/connections/stack.h"
#include "board/link/charset_link.h"
#include "board/link/hangup_watch.h"
#include "board/link/telnet_link.h"
#include "board/terminal_mode.h"

namespace kelmo {
namespace {

constexpr std::chrono::seconds kTerminalTypeWait{1};

// The host's own terminal is the sysop's: a terminal both ways, and the
// caller is on another descriptor.
bool sysop_terminal(int caller_fd)
{
    return caller_fd != STDIN_FILENO && caller_fd != STDOUT_FILENO && isatty(STDIN_FILENO) &&
           isatty(STDOUT_FILENO);
}

// The set for the caller, and how it was chosen for the log: as told, by
// the terminal type when it says, else by asking the terminal.  Nothing
// when the caller went away meanwhile.
std::optional<Charset> choose_charset(const CallerKind &kind, TelnetLink &telnet,
                                      CharsetProbe &probe, const std::string &charset,
                                      std::string &note)
{
    if (auto set = forced_charset(charset)) {
        note += ", charset " + std::string(charset_name(*set)) + " (as told)";
        return *set;
    }
    if (!kind.negotiates || charset == "probe") return probed_charset(probe, note);
    bool ok = true;
    auto type = telnet.terminal_type(kTerminalTypeWait, ok);
    if (!ok) return std::nullopt;
    const std::optional<Charset> by_type = type ? terminal_type_charset(*type) : std::nullopt;
    const std::string told = type ? "terminal type " + in_quotes(*type) : "no terminal type";
    if (!by_type) return probed_charset(probe, note, told);
    note += ", charset " + std::string(charset_name(*by_type)) + " (" + told + ")";
    return by_type;
}

// A telnet caller's line: the socket, telnet, the character-set question
// and the set on the way out.
class TelnetLine : public ResumableLink::Line {
public:
    // owned: the socket when this line owns it (a line handed back).
    TelnetLine(int fd, Fd owned, const HangupWatch *watch, TelnetCodec::Mode mode)
        : owned_(std::move(owned)), fd_(fd), fd_link_(fd, fd, watch), telnet_(fd_link_, mode),
          probe_(telnet_) {}
    void use(Charset set) { charset_.emplace(probe_, set); }
    // What is known of the terminal before the client says.
    void told(uint16_t columns, uint16_t rows, std::string type)
    {
        told_window_ = {columns, rows};
        told_type_ = std::move(type);
    }
    TelnetLink &telnet() { return telnet_; }
    CharsetProbe &probe() { return probe_; }

    CallerLink &link() override { return *charset_; }
    Waiter &waiter() override { return fd_link_.waiter(); }
    std::pair<uint16_t, uint16_t> window() const override
    {
        const auto window = telnet_.window();
        return window.first != 0 ? window : told_window_;
    }
    std::string terminal_type() const override
    {
        const std::string type = telnet_.told_terminal_type();
        return type.empty() ? told_type_ : type;
    }
    int fd() const override { return fd_; }

private:
    Fd owned_;
    int fd_;
    FdLink fd_link_;
    TelnetLink telnet_;
    CharsetProbe probe_;
    std::optional<CharsetLink> charset_;
    std::pair<uint16_t, uint16_t> told_window_{0, 0};
    std::string told_type_;
};

}  // namespace

// A telnet line handed back: negotiated afresh (the client's answers tell
// its window again), in the set the other node chose.
Result<std::unique_ptr<ResumableLink::Line>> telnet_line(Fd fd, const ReturningLine &told,
                                                        const HangupWatch &watch)
{
    const auto set = forced_charset(told.charset);
    if (!set) return Failed{"no character set " + in_quotes(told.charset)};
    const int raw = fd.get();
    auto line = std::make_unique<TelnetLine>(raw, std::move(fd), &watch, TelnetCodec::Mode::negotiate);
    line->use(*set);
    line->told(told.columns, told.rows, told.terminal_type);
    return std::unique_ptr<ResumableLink::Line>(std::move(line));
}

int serve_telnet(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset)
{
    const bool console = arrival.local_console && sysop_terminal(arrival.fd);
    std::optional<RawTerminal> raw;
    if (console) raw.emplace(STDIN_FILENO);
    HangupWatch watch;
    const auto mode = kind.negotiates ? TelnetCodec::Mode::negotiate : TelnetCodec::Mode::passive;
    auto line = std::make_unique<TelnetLine>(arrival.fd, Fd(), &watch, mode);
    std::string note = arrival_note(kind, arrival);
    const std::optional<Charset> chosen =
        choose_charset(kind, line->telnet(), line->probe(), charset, note);
    if (!chosen) return 0;  // gone before the session began
    line->use(*chosen);
    line->told(arrival.info.columns, arrival.info.rows, "");
    auto run = identify(config, line->link(), arrival.info);
    if (!run) return 0;
    const std::string type = line->terminal_type();
    return run_line(*run, kind.name, arrival, arrival, std::move(line), *chosen, type, watch,
                    std::move(note), console, kind.negotiates);
}

}  // namespace kelmo
