// Callers relayed by a front (web, SSH) on the socket it handed over: the
// caller's bytes as they come, or framed with the front's window changes.
// A browser caller's page on a board that keeps its callers is given a
// resume token first thing on each line, and one that presents its token
// again goes back to its node without a log-on.
#include <memory>
#include <optional>

#include "board/activity_log.h"
#include "board/quoted.h"
#include "board/connections/stack.h"
#include "board/console/node_return.h"
#include "board/console/watch_socket.h"
#include "board/link/charset_link.h"
#include "board/link/hangup_watch.h"
#include "board/net/relay_frames.h"
#include "board/net/resume_head.h"

namespace kelmo {
namespace {

// The front's control messages taken out of what arrives
// (board/net/relay_frames.h); without frames, the bytes as they come.
class FramedLink : public LinkLayer {
public:
    FramedLink(CallerLink &inner, bool framed, const CallerInfo &info)
        : LinkLayer(inner), framed_(framed), handed_(info.columns, info.rows) {}

    bool receive(std::string &in, size_t max, std::chrono::microseconds wait) override
    {
        if (!framed_) return inner_.receive(in, max, wait);
        // Decoding never makes more bytes than it was given.
        std::string got;
        const bool alive = inner_.receive(got, max, wait);
        frames_.push(got, in);
        return alive;
    }

    // The caller's window now: the latest change, else as handed over.
    std::pair<uint16_t, uint16_t> window() const { return frames_.told() ? frames_.window() : handed_; }

private:
    bool framed_;
    std::pair<uint16_t, uint16_t> handed_;
    RelayFrameDecoder frames_;
};

// A relayed caller's line: the socket, the front's frames, the
// character-set question and the set on the way out.
class RelayedLine : public ResumableLink::Line {
public:
    // owned: the socket when this line owns it (a line handed back).
    RelayedLine(int fd, Fd owned, const HangupWatch *watch, bool framed, const CallerInfo &info)
        : owned_(std::move(owned)), fd_(fd), fd_link_(fd, fd, watch), relayed_(fd_link_, framed, info),
          probe_(relayed_), type_(info.terminal_type) {}
    void use(Charset set) { charset_.emplace(probe_, set); }
    CharsetProbe &probe() { return probe_; }
    // Gives the page a new resume token, before anything else is sent on
    // the line; a message when there is none to give.
    Problem give_token()
    {
        auto text = token_.issue();
        if (!text) return text.problem();
        if (!write_all(fd_, resume_head(*text), kHeadStall)) return "the page took no resume token";
        return std::nullopt;
    }

    CallerLink &link() override { return *charset_; }
    Waiter &waiter() override { return fd_link_.waiter(); }
    std::pair<uint16_t, uint16_t> window() const override { return relayed_.window(); }
    std::string terminal_type() const override { return type_; }
    int fd() const override { return fd_; }
    const ResumeToken *token() const override { return token_.held() ? &token_ : nullptr; }

private:
    static constexpr std::chrono::seconds kHeadStall{5};

    Fd owned_;
    int fd_;
    FdLink fd_link_;
    FramedLink relayed_;
    CharsetProbe probe_;
    std::optional<CharsetLink> charset_;
    std::string type_;
    ResumeToken token_;
};

// Hands a page's line that presents a resume token to the node whose page
// was given it, in the set chosen; true when handed.
bool back_by_token(const RunConfig &config, const Arrival &arrival, Charset chosen)
{
    const CallerInfo &info = arrival.info;
    const ReturningLine line{"", info.kind, info.peer, charset_name(chosen), info.terminal_type,
                             info.columns, info.rows, info.resume_token};
    ActivityLog log(config.log_file, config.node, "");
    if (!return_by_token(log, run_dir_or_default(config.run_dir), config.node, arrival.fd, line)) return false;
    if (arrival.handed_on != nullptr) *arrival.handed_on = true;
    return true;
}

int serve(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
          const std::string &charset, bool framed)
{
    HangupWatch watch;
    auto line = std::make_unique<RelayedLine>(arrival.fd, Fd(), &watch, framed, arrival.info);
    std::string note = arrival_note(kind, arrival);
    const std::string &type = arrival.info.terminal_type;
    Charset chosen = kind.default_charset;
    if (auto set = forced_charset(charset)) {
        chosen = *set;
    } else if (!type.empty()) {
        chosen = terminal_charset(type);
    }
    // The page's token is the proof of its caller: no questions first.
    const bool page = kind.name == "web" && config.resume.count() > 0;
    if (page && !arrival.info.resume_token.empty() && back_by_token(config, arrival, chosen)) return 0;
    if (page) {
        if (auto problem = line->give_token()) note += ", no resume token: " + *problem;
    }
    if (charset == "probe") {
        const auto asked = probed_charset(line->probe(), note);
        if (!asked) return 0;
        chosen = *asked;
    } else {
        note += ", charset " + std::string(charset_name(chosen));
        if (!forced_charset(charset) && !type.empty())
            note += " (terminal type " + in_quotes(type) + ")";
    }
    line->use(chosen);
    auto run = identify(config, line->link(), arrival.info);
    if (!run) return 0;
    return run_line(*run, kind.name, arrival, arrival, std::move(line), chosen, type, watch,
                    std::move(note), false);
}

}  // namespace

Result<std::unique_ptr<ResumableLink::Line>> relayed_line(Fd fd, const ReturningLine &told,
                                                         const HangupWatch &watch)
{
    const auto set = forced_charset(told.charset);
    if (!set) return Failed{"no character set " + in_quotes(told.charset)};
    CallerInfo info;
    info.kind = told.kind;
    info.terminal_type = told.terminal_type;
    info.columns = told.columns;
    info.rows = told.rows;
    const int raw = fd.get();
    auto line = std::make_unique<RelayedLine>(raw, std::move(fd), &watch, told.kind == "ssh", info);
    // A page's line gets a new token: the one it came back by is spent.
    if (told.kind == "web")
        if (auto problem = line->give_token()) return Failed{*problem};
    line->use(*set);
    return std::unique_ptr<ResumableLink::Line>(std::move(line));
}

int serve_relayed(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                  const std::string &charset)
{
    return serve(kind, config, arrival, charset, false);
}

int serve_framed(const CallerKind &kind, const RunConfig &config, const Arrival &arrival,
                 const std::string &charset)
{
    return serve(kind, config, arrival, charset, true);
}

}  // namespace kelmo
