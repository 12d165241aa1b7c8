#include "board/connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "board/activity_log.h"
#include "board/charset.h"
#include "board/link/charset_link.h"
#include "board/link/fd_link.h"
#include "board/link/hangup_watch.h"
#include "board/link/telnet_link.h"
#include "board/terminal_mode.h"

namespace kelmo {
namespace {

constexpr std::chrono::seconds kTerminalTypeWait{1};

std::optional<Charset> forced(const std::string &option)
{
    if (option == "utf8") return Charset::utf8;
    if (option == "cp437") return Charset::cp437;
    return std::nullopt;
}

// The caller logged on when a users file is given: config with their
// identity, or nothing when they did not log on.
std::optional<RunConfig> logged_on(const RunConfig &config, CallerLink &link,
                                   const std::string &peer)
{
    if (!config.logon) return config;
    ActivityLog log_off;
    std::optional<ActivityLog> log_file;
    if (!config.log_file.empty()) log_file.emplace(config.log_file, config.node, "");
    auto caller = log_on(link, *config.logon, log_file ? *log_file : log_off, peer);
    if (!caller) return std::nullopt;
    RunConfig run = config;
    run.session.caller = caller->name;
    run.session.flags = caller->flags;
    return run;
}

}  // namespace

int serve_local(const RunConfig &config, const std::string &charset)
{
    RawTerminal raw(STDIN_FILENO);
    HangupWatch watch;
    FdLink fd_link(STDIN_FILENO, STDOUT_FILENO, &watch);
    Charset chosen = forced(charset).value_or(
        isatty(STDOUT_FILENO) ? locale_charset() : Charset::cp437);
    CharsetLink link(fd_link, chosen);
    return run_session(config, link);
}

int serve_telnet(const RunConfig &config, int fd, TelnetCodec::Mode mode,
                 const std::string &charset, const std::string &kind, const std::string &peer)
{
    HangupWatch watch;
    FdLink fd_link(fd, fd, &watch);
    TelnetLink telnet(fd_link, mode);
    std::string note = kind + " from " + peer;
    Charset chosen = Charset::cp437;
    if (auto set = forced(charset)) {
        chosen = *set;
        note += ", charset " + std::string(charset_name(chosen)) + " (as told)";
    } else if (mode == TelnetCodec::Mode::negotiate) {
        bool ok = true;
        auto type = telnet.terminal_type(kTerminalTypeWait, ok);
        chosen = type ? terminal_charset(*type) : Charset::cp437;
        note += ", charset " + std::string(charset_name(chosen)) +
                (type ? " (terminal type " + log_quoted(*type) + ")" : " (no terminal type)");
    } else {
        note += ", charset cp437 (door)";
    }
    CharsetLink link(telnet, chosen);
    auto run = logged_on(config, link, peer);
    return run ? run_session(*run, link, {note}) : 0;
}

int serve_plain(const RunConfig &config, int fd, const std::string &charset,
                const std::string &kind, const std::string &peer)
{
    HangupWatch watch;
    FdLink fd_link(fd, fd, &watch);
    Charset chosen = forced(charset).value_or(Charset::utf8);
    CharsetLink link(fd_link, chosen);
    auto run = logged_on(config, link, peer);
    return run ? run_session(*run, link, {kind + " from " + peer + ", charset " + charset_name(chosen)}) : 0;
}

std::string peer_name(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return "local";
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    if (address.ss_family == AF_INET6) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port));
    }
    return "local";
}

}  // namespace kelmo
