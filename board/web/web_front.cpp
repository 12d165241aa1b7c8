#include "board/web/web_front.h"

#include <fcntl.h>
#include <libwebsockets.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "board/activity_log.h"
#include "board/fd.h"
#include "board/net/caller_handoff.h"
#include "board/net/peer_name.h"
#include "board/net/resume_head.h"
#include "board/quoted.h"
#include "board/web/forwarded_for.h"
#include "board/web/same_origin.h"

namespace kelmo {
namespace {

// A node's bytes taken per read; each read becomes one message, sent in one
// send() (the library would otherwise cut it into 4 KiB sends, each after a
// wait for the socket).  The frame's header needs at most 14 bytes more.
constexpr size_t kReadSize = 65536;
constexpr size_t kMostSend = kReadSize + 14;
const char kNodeProtocol[] = "kelmo-node";
const char kControlProtocol[] = "kelmo-control";

// A page coming back after its line dropped calls this path instead of
// /ws, and sends its resume token as its first message (text; the
// caller's keys are binary), so that the token is in no address and no
// log.  It is given each new token the same way, taken off the node's
// first bytes (board/net/resume_head.h).
const char kBackPath[] = "/ws/resume";
constexpr int kTokenWait = 10;  // seconds for the token to come

const char kUseHttps[] = "This board's page is served over HTTPS: call it with https://.";
const char kForeignPage[] = "Only the board's own page may call in.";

// What every callback shares: the context's user data.
struct Front {
    int channel = -1;
    bool tls = false;
    const std::vector<std::string> *names = nullptr;  // the board's, for board_origin
    ActivityLog *log = nullptr;
    std::vector<AddressRange> proxies;  // whose forwarded-for headers are believed
    lws_vhost *vhost = nullptr;
    int stop_signal = -1;
    bool stopping = false;
    std::string why_stopped;
    std::vector<char> from_node = std::vector<char>(kReadSize);  // each read of a node, before it is kept
};

// One browser caller: its WebSocket and the front's end of the node's socket.
struct Caller {
    lws *ws = nullptr;
    lws *node = nullptr;     // the node's socket as the loop watches it; null once closed
    int fd = -1;             // the node's socket, owned by the loop once adopted
    std::string to_node;     // from the browser, not yet taken by the node
    std::string to_browser;  // LWS_PRE spare bytes, then what the node sent
    bool browser_held = false;
    bool awaiting_token = false;  // came back: no node until the page's token has come
    std::string presented;        // the token as it comes
    ResumeHeadReader head;        // the node's first bytes: a token for the page
    std::string token_for_page;   // to be sent before the next bytes
};

Front &front_of(lws *wsi)
{
    return *static_cast<Front *>(lws_context_user(lws_get_context(wsi)));
}

std::string header(lws *wsi, lws_token_indexes token)
{
    const int length = lws_hdr_total_length(wsi, token);
    if (length <= 0) return "";
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (lws_hdr_copy(wsi, text.data(), length + 1, token) < 0) return "";
    text.resize(static_cast<size_t>(length));
    return text;
}

// Answers the request with status and a one-line text, closing it after;
// what the callbacks that refuse a request return.
int refuse(lws *wsi, http_status status, const char *text)
{
    unsigned char head[LWS_PRE + 512];
    unsigned char *start = head + LWS_PRE, *p = start, *end = head + sizeof head;
    std::string body = std::string(LWS_PRE, '\0') + text + "\n";
    const size_t length = body.size() - LWS_PRE;
    const auto *close = reinterpret_cast<const unsigned char *>("close");
    if (lws_add_http_common_headers(wsi, status, "text/plain; charset=utf-8", length, &p, end) ||
        lws_add_http_header_by_token(wsi, WSI_TOKEN_CONNECTION, close, 5, &p, end) ||
        lws_finalize_http_header(wsi, &p, end) ||
        lws_write(wsi, start, static_cast<size_t>(p - start), LWS_WRITE_HTTP_HEADERS) < 0)
        return -1;
    auto *text_start = reinterpret_cast<unsigned char *>(body.data()) + LWS_PRE;
    return lws_write(wsi, text_start, length, LWS_WRITE_HTTP_FINAL) < 0 ? -1 : 1;
}

bool plain_on_tls(lws *wsi) { return front_of(wsi).tls && !lws_is_ssl(wsi); }

// Whether a WebSocket may become a caller: only /ws, only from a page under
// one of the board's names or at the address asked for; anything else is
// answered and not upgraded.
int check_upgrade(lws *wsi)
{
    Front &front = front_of(wsi);
    if (plain_on_tls(wsi)) return refuse(wsi, HTTP_STATUS_BAD_REQUEST, kUseHttps);
    const std::string uri = header(wsi, WSI_TOKEN_GET_URI);
    if (uri != "/ws" && uri != kBackPath) return refuse(wsi, HTTP_STATUS_NOT_FOUND, "Not found.");
    const std::string origin = header(wsi, WSI_TOKEN_ORIGIN);
    if (board_origin(origin, *front.names, front.tls, header(wsi, WSI_TOKEN_HOST))) return 0;
    front.log->write("web caller refused: origin " + in_quotes(origin) + " from " +
                     peer_name(lws_get_socket_fd(wsi)));
    return refuse(wsi, HTTP_STATUS_FORBIDDEN, kForeignPage);
}

std::string custom_header(lws *wsi, const char *name)
{
    const int nlen = static_cast<int>(std::strlen(name));
    const int length = lws_hdr_custom_length(wsi, name, nlen);
    if (length <= 0) return "";
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (lws_hdr_custom_copy(wsi, text.data(), length + 1, name, nlen) < 0) return "";
    text.resize(static_cast<size_t>(length));
    return text;
}

// The browser's address: the connection's own, or what a trusted proxy
// in front says it is.
std::string caller_peer(lws *ws)
{
    const int fd = lws_get_socket_fd(ws);
    const std::string own = peer_name(fd);
    const Front &front = front_of(ws);
    auto address = peer_address(own);
    if (front.proxies.empty() || !address) return own;
    auto forwarded = forwarded_caller(*address, custom_header(ws, "forwarded:"),
                                      header(ws, WSI_TOKEN_X_FORWARDED_FOR), front.proxies);
    return forwarded.value_or(own);
}

// Hands one end of a new socket to the listener for caller's node, with
// the token the page presented (empty: none), and watches the other; false
// when either fails.
bool start_caller(Caller &caller, const std::string &token)
{
    Front &front = front_of(caller.ws);
    int pair[2];
    if (front.stopping || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    Fd ours(pair[0]);
    {
        const Fd nodes(pair[1]);  // the listener keeps its own copy
        CallerInfo info;
        info.kind = "web";
        info.peer = caller_peer(caller.ws);
        info.resume_token = token;
        if (!hand_over_caller(front.channel, nodes.get(), info)) {
            front.stopping = true;  // the listener is gone
            return false;
        }
    }
    fcntl(ours.get(), F_SETFL, O_NONBLOCK);
    caller.fd = ours.get();
    lws_adopt_desc_t adopt{};
    adopt.vh = front.vhost;
    adopt.type = LWS_ADOPT_RAW_FILE_DESC;
    adopt.fd.filefd = ours.release();
    adopt.vh_prot_name = kNodeProtocol;
    adopt.parent = caller.ws;  // closed with the WebSocket
    adopt.opaque = &caller;
    caller.node = lws_adopt_descriptor_vhost_via_info(&adopt);
    return caller.node != nullptr;  // else the descriptor is closed already
}

// A new WebSocket's caller: at once for /ws; on the way back, once the
// page's token has come (take_token).  nullptr when it cannot be started.
Caller *new_caller(lws *ws)
{
    auto caller = std::make_unique<Caller>();
    caller->ws = ws;
    if (header(ws, WSI_TOKEN_GET_URI) == kBackPath) {
        caller->awaiting_token = true;
        lws_set_timeout(ws, PENDING_TIMEOUT_USER_OK, kTokenWait);
        return caller.release();
    }
    return start_caller(*caller, "") ? caller.release() : nullptr;
}

// The page's first message on the way back: its token, as text.  One not
// of a token's form is as none: a fresh call.
int take_token(lws *ws, Caller &c, const char *in, size_t len)
{
    if (lws_frame_is_binary(ws) || c.presented.size() + len > kTokenSize + 1) return -1;
    c.presented.append(in, len);
    if (!lws_is_final_fragment(ws)) return 0;
    c.awaiting_token = false;
    lws_set_timeout(ws, NO_PENDING_TIMEOUT, 0);
    const std::string token = token_form(c.presented) ? std::exchange(c.presented, {}) : "";
    c.presented.clear();
    return start_caller(c, token) ? 0 : -1;
}

void hold_browser(Caller &c, bool hold)
{
    if (hold == c.browser_held) return;
    c.browser_held = hold;
    lws_rx_flow_control(c.ws, hold ? 0 : 1);
}

// Gives the node what the browser sent; what it cannot take yet waits for
// the socket to drain, the browser held still meanwhile.
void feed_node(Caller &c)
{
    while (!c.to_node.empty()) {
        ssize_t n = send(c.fd, c.to_node.data(), c.to_node.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c.to_node.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else if (n < 0 && errno != EINTR) {
            c.to_node.clear();  // the node is leaving; its hang-up follows
        }
    }
    hold_browser(c, !c.to_node.empty());
    if (!c.to_node.empty()) lws_callback_on_writable(c.node);
}

void for_browser(Caller &c, std::string_view bytes)
{
    if (bytes.empty()) return;
    if (c.to_browser.empty()) c.to_browser.assign(LWS_PRE, '\0');
    c.to_browser.append(bytes);
}

// Reads what the node sent, up to kReadSize bytes, for the browser (a
// resume token at its start for the page): the count, 0 at the node's end
// (or when the socket fails), -1 when nothing is there yet.
ssize_t take_from_node(Front &front, Caller &c)
{
    ssize_t n;
    do n = read(c.fd, front.from_node.data(), front.from_node.size());
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    auto taken = c.head.push(std::string_view(front.from_node.data(), static_cast<size_t>(n)));
    if (!taken.token.empty()) c.token_for_page = std::move(taken.token);
    for_browser(c, taken.bytes);
    return n;
}

// Sends the browser its token, or what the node sent, then lets the
// node's side be read again.  Once the node is gone and the last write has
// drained (the next writable turn comes only then), closes the WebSocket:
// the page takes that close as the call's end, not a line dropped.
int feed_browser(Caller &c)
{
    if (c.awaiting_token) return 0;
    if (!c.token_for_page.empty()) {
        std::string text = std::string(LWS_PRE, '\0') + std::exchange(c.token_for_page, {});
        auto *bytes = reinterpret_cast<unsigned char *>(text.data()) + LWS_PRE;
        if (lws_write(c.ws, bytes, kTokenSize, LWS_WRITE_TEXT) < static_cast<int>(kTokenSize)) return -1;
        lws_callback_on_writable(c.ws);
        return 0;
    }
    if (c.to_browser.empty()) {
        if (c.node) {
            lws_rx_flow_control(c.node, 1);  // all it sent so far was held
            return 0;
        }
        lws_close_reason(c.ws, LWS_CLOSE_STATUS_NORMAL, nullptr, 0);
        return -1;
    }
    auto *bytes = reinterpret_cast<unsigned char *>(c.to_browser.data()) + LWS_PRE;
    const size_t length = c.to_browser.size() - LWS_PRE;
    if (lws_write(c.ws, bytes, length, LWS_WRITE_BINARY) < static_cast<int>(length)) return -1;
    c.to_browser.clear();
    if (c.node) lws_rx_flow_control(c.node, 1);
    else lws_callback_on_writable(c.ws);
    return 0;
}

int on_websocket(lws *wsi, lws_callback_reasons reason, void *user, void *in, size_t len)
{
    auto **slot = static_cast<Caller **>(user);  // null outside connections
    Caller *caller = slot ? *slot : nullptr;
    switch (reason) {
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE: return check_upgrade(wsi);
    case LWS_CALLBACK_FILTER_HTTP_CONNECTION:
        return plain_on_tls(wsi) ? refuse(wsi, HTTP_STATUS_BAD_REQUEST, kUseHttps) : 0;
    case LWS_CALLBACK_ESTABLISHED:
        *slot = new_caller(wsi);
        return *slot ? 0 : -1;
    case LWS_CALLBACK_RECEIVE:
        if (caller && caller->awaiting_token) return take_token(wsi, *caller, static_cast<const char *>(in), len);
        if (caller == nullptr || caller->node == nullptr) return 0;
        caller->to_node.append(static_cast<const char *>(in), len);
        feed_node(*caller);
        return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE: return caller ? feed_browser(*caller) : -1;
    case LWS_CALLBACK_CLOSED:
        if (caller && caller->node) {
            lws_set_opaque_user_data(caller->node, nullptr);
            lws_set_timeout(caller->node, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
        }
        delete caller;
        if (slot) *slot = nullptr;
        return 0;
    default: return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

int on_node(lws *wsi, lws_callback_reasons reason, void *, void *, size_t)
{
    auto *caller = static_cast<Caller *>(lws_get_opaque_user_data(wsi));
    if (caller == nullptr) return reason == LWS_CALLBACK_RAW_RX_FILE ? -1 : 0;  // its caller left
    switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
        const ssize_t n = take_from_node(front_of(wsi), *caller);
        if (n == 0) return -1;
        if (n > 0) {
            lws_rx_flow_control(wsi, 0);
            lws_callback_on_writable(caller->ws);
        }
        return 0;
    }
    case LWS_CALLBACK_RAW_WRITEABLE_FILE: feed_node(*caller); return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
        // A hang-up can come while reading is held: what the node left in
        // the socket (no more than its buffer) still goes to the browser.
        while (take_from_node(front_of(wsi), *caller) > 0) {}
        for_browser(*caller, caller->head.finish());
        caller->node = nullptr;
        lws_callback_on_writable(caller->ws);
        return 0;
    default: return 0;
    }
}

// The listener's channel (which carries nothing this way, so anything read
// is its end) and the stop signal: either stops the front.
int on_control(lws *wsi, lws_callback_reasons reason, void *, void *, size_t)
{
    if (reason != LWS_CALLBACK_RAW_RX_FILE && reason != LWS_CALLBACK_RAW_CLOSE_FILE) return 0;
    Front &front = front_of(wsi);
    if (!front.stopping)
        front.why_stopped = lws_get_socket_fd(wsi) == front.stop_signal ? "SIGTERM" : "the listener is gone";
    front.stopping = true;
    return -1;
}

const lws_protocols kProtocols[] = {
    {"kelmo", on_websocket, sizeof(Caller *), 0, 0, nullptr, kMostSend},
    {kNodeProtocol, on_node, 0, 0, 0, nullptr, 0},
    {kControlProtocol, on_control, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

void library_line(int, const char *line)
{
    std::cerr << "bbs-host: web front: " << line;
}

// Hands fd to the loop, which closes it, watched or not.
bool watch(lws_vhost *vhost, Fd fd)
{
    if (!fd) return false;
    lws_sock_file_fd_type desc;
    desc.filefd = fd.release();
    return lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, desc, kControlProtocol,
                                      nullptr) != nullptr;
}

// SIGTERM as a descriptor for the loop to watch, instead of an end to the
// process; the signal mask is put back afterwards.
class StopSignal {
public:
    StopSignal()
    {
        sigemptyset(&term_);
        sigaddset(&term_, SIGTERM);
        sigprocmask(SIG_BLOCK, &term_, &old_mask_);
        fd.reset(signalfd(-1, &term_, SFD_CLOEXEC | SFD_NONBLOCK));
    }
    ~StopSignal()
    {
        // A stop already handled must not be delivered once unblocked.
        const timespec now{};
        while (sigtimedwait(&term_, nullptr, &now) > 0) {}
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    StopSignal(const StopSignal &) = delete;
    StopSignal &operator=(const StopSignal &) = delete;

    Fd fd;  // until the loop that watches it takes it

private:
    sigset_t term_, old_mask_;
};

struct ContextDeleter {
    void operator()(lws_context *context) const { lws_context_destroy(context); }
};
using Context = std::unique_ptr<lws_context, ContextDeleter>;

// The context with its one vhost in front.vhost, serving page (which must
// outlive it); front.vhost stays null when it cannot listen.
Context serve(const WebFrontConfig &config, Front &front, const lws_http_mount &page)
{
    lws_context_creation_info info{};
    info.options = LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    // Plain HTTP on the TLS port is taken only to be told to use HTTPS
    // (plain_on_tls): it is served nothing.
    if (front.tls)
        info.options |= LWS_SERVER_OPTION_ALLOW_NON_SSL_ON_SSL_PORT |
                        LWS_SERVER_OPTION_ALLOW_HTTP_ON_HTTPS_LISTENER;
    if (config.host.find(':') == std::string::npos) info.options |= LWS_SERVER_OPTION_DISABLE_IPV6;
    info.user = &front;
    info.protocols = kProtocols;
    info.mounts = &page;
    info.iface = config.host.c_str();
    info.port = std::stoi(config.port);
    info.alpn = "http/1.1";  // WebSockets over HTTP/1.1 upgrades only
    info.vhost_name = "kelmo";
    if (front.tls) {
        info.ssl_cert_filepath = config.tls_cert.c_str();
        info.ssl_private_key_filepath = config.tls_key.c_str();
    }
    Context context(lws_create_context(&info));
    if (context) front.vhost = lws_create_vhost(context.get(), &info);
    return context;
}

// Opens the activity log in log; when it cannot, says so on standard error
// and leaves it logging nothing.
void open_log(const WebFrontConfig &config, std::optional<ActivityLog> &log)
{
    try {
        log.emplace(config.log_file, 0, config.log_caller);
    } catch (const std::exception &e) {
        std::cerr << "bbs-host: web front: " << e.what() << "\n";
        log.emplace();
    }
}

}  // namespace

int run_web_front(const WebFrontConfig &config, int channel)
{
    // The library's own lines are for debugging; the front says what matters.
    lws_set_log_level(config.verbose ? LLL_ERR | LLL_WARN | LLL_NOTICE : 0, library_line);
    std::optional<ActivityLog> log;
    open_log(config, log);
    Front front;
    front.channel = channel;
    front.tls = !config.tls_cert.empty();
    front.names = &config.names;
    front.log = &*log;
    // The listener checked them; none is more than nothing.
    if (!config.proxy_from.empty())
        if (auto ranges = parse_ranges(config.proxy_from)) front.proxies = std::move(*ranges);
    const std::string page_dir = std::filesystem::absolute(config.page_dir).string();
    lws_http_mount page{};
    page.mountpoint = "/";
    page.mountpoint_len = 1;
    page.origin = page_dir.c_str();
    page.def = "index.html";
    page.origin_protocol = LWSMPRO_FILE;

    // Files that became unreadable since the start would make the library
    // say only that it cannot serve.
    if (auto problem = tls_files_problem(config)) {
        log->write("web front cannot serve: " + *problem);
        std::cerr << "bbs-host: web front: " << *problem << "\n";
        return 2;
    }
    StopSignal stop;
    front.stop_signal = stop.fd.get();
    Context context = serve(config, front, page);
    if (front.vhost == nullptr) {
        std::cerr << "bbs-host: web front cannot serve on " << config.host << ":" << config.port
                  << "\n";
        return 2;
    }
    if (!watch(front.vhost, std::move(stop.fd)) ||
        !watch(front.vhost, Fd(fcntl(channel, F_DUPFD_CLOEXEC, 0)))) {
        std::cerr << "bbs-host: web front cannot watch its channel\n";
        return 2;
    }
    const std::string where = config.host + ":" + std::to_string(lws_get_vhost_listen_port(front.vhost));
    log->write("web front on " + where + (front.tls ? ", HTTPS" : ", plain HTTP"));
    std::cerr << "bbs-host: web front on " << where << "\n";
    while (!front.stopping && lws_service(context.get(), 0) >= 0) {}
    context.reset();  // closing every caller
    log->write("web front stopped" + (front.why_stopped.empty() ? "" : ": " + front.why_stopped));
    return 0;
}

}  // namespace kelmo
