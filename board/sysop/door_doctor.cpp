#include "board/sysop/door_doctor.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include "board/caller_name.h"
#include "board/console/screen_mirror.h"
#include "board/doors/door_process.h"
#include "board/doors/door_spec.h"
#include "board/doors/run_door.h"
#include "board/drop_files/drop_file.h"
#include "board/quoted.h"
#include "board/start_checks.h"
#include "board/sysop/preview.h"

namespace kelmo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The scripted caller hangs up once the door has been quiet this long
// after it first wrote, or this long after it started whatever it did.
constexpr milliseconds kQuiet{1500};
constexpr milliseconds kLongest{10000};
// A door that ends by itself sooner most likely could not start.
constexpr milliseconds kQuick{1000};
constexpr size_t kMostKept = 1 << 20;
constexpr size_t kShownLines = 6;

// A caller who watches the door's first screen, types nothing, and hangs up.
class ScriptedCaller : public DoorSession {
public:
    ScriptedCaller(std::string name, int node, std::string settings_dir)
        : caller_{std::move(name), node, std::move(settings_dir), &terminal_, std::nullopt}
    {
        terminal_.kind = "door check";
        terminal_.type = "ansi";
        terminal_.window = [] { return std::pair<uint16_t, uint16_t>(80, 25); };
    }

    Caller door_caller() const override { return caller_; }
    void door_log(const std::string &event) override { log.push_back(event); }
    bool door_send(std::string_view bytes) override
    {
        if (hung_up_at) return false;
        if (!bytes.empty() && first_screen.size() < kMostKept) first_screen += bytes;
        return true;
    }
    bool door_wait(std::string &, bool, std::chrono::microseconds wait) override
    {
        if (hung_up_at) return false;
        const auto now = Clock::now();
        const auto hang_up = wrote.empty() ? started_ + kLongest : std::min(started_ + kLongest, last_wrote_ + kQuiet);
        if (now >= hang_up) {
            hung_up_at = now;
            return false;
        }
        watch(std::min(std::chrono::ceil<milliseconds>(wait), std::chrono::ceil<milliseconds>(hang_up - now)));
        return true;
    }
    bool door_wake(WakeSources *extra) override
    {
        wake_ = extra;
        return true;
    }
    void door_drop_written(const std::string &name, const std::string &text) override { drop = {name, text}; }
    void door_wrote(std::string_view raw) override
    {
        if (wrote.size() < kMostKept) wrote += raw;
        last_wrote_ = Clock::now();
    }
    void door_ended(const DoorRunEnd &end) override
    {
        ended = end;
        ended_at = Clock::now();
    }

    std::vector<std::string> log;
    std::string first_screen;                            // as the caller got it, in the PC set
    std::string wrote;                                   // as the door wrote it
    std::optional<std::pair<std::string, std::string>> drop;  // its name and text
    std::optional<DoorRunEnd> ended;
    std::optional<Clock::time_point> hung_up_at, ended_at;

private:
    // Waits on the door's descriptors, as a caller's wait would.
    void watch(milliseconds wait) const
    {
        int fds[8];
        const size_t n = wake_ != nullptr ? wake_->wake_fds(fds, std::size(fds)) : 0;
        pollfd p[8];
        for (size_t i = 0; i < n; ++i) p[i] = {fds[i], POLLIN, 0};
        ::poll(p, n, static_cast<int>(std::max<milliseconds::rep>(1, wait.count())));
    }

    CallerTerminal terminal_;
    Caller caller_;
    WakeSources *wake_ = nullptr;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_wrote_{};
};

std::string seconds(Clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

// The rows of text the screen shows once the bytes are drawn, blank ones
// left out: the screen's redraw puts each row after a cursor move.
std::vector<std::string> text_lines(std::string_view sent)
{
    ScreenMirror screen;
    screen.feed(sent);
    const std::string pc_bytes = screen.redraw();
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < pc_bytes.size(); ++i) {
        const char c = pc_bytes[i];
        if (c == '\x1b' && i + 1 < pc_bytes.size() && pc_bytes[i + 1] == '[') {
            for (i += 2; i < pc_bytes.size() && !(pc_bytes[i] >= '@' && pc_bytes[i] <= '~'); ++i) continue;
            if (i < pc_bytes.size() && pc_bytes[i] == 'H') lines.emplace_back();
        } else if (c == '\n') {
            lines.emplace_back();
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            lines.back() += c;
        }
    }
    std::vector<std::string> shown;
    for (const std::string &line : lines) {
        const auto end = line.find_last_not_of(' ');
        if (end != std::string::npos) shown.push_back(line.substr(0, std::min<size_t>(end + 1, 76)));
    }
    return shown;
}

void print_drop_file(const std::string &name, const std::string &text)
{
    const DropFormat *format = drop_format_of(name);
    std::cout << "drop file " << name << " (as the door got it):\n";
    int n = 0;
    for (size_t at = 0; at < text.size(); ++n) {
        const size_t end = text.find('\n', at);
        std::string value = text.substr(at, end - at);
        if (!value.empty() && value.back() == '\r') value.pop_back();
        at = end == std::string::npos ? text.size() : end + 1;
        const char *meaning = format != nullptr && size_t(n) < format->meanings.size() ? format->meanings[n] : "";
        char head[16];
        std::snprintf(head, sizeof head, "  %2d  ", n + 1);
        std::string shown = escape_controls(value);
        if (shown.size() < 24) shown.resize(24, ' ');
        std::cout << head << shown << "  " << meaning << "\n";
    }
}

// DOOR32.SYS's first two lines as the door is to take them.
std::string door32_pairing(const std::string &text)
{
    const size_t first = text.find('\n');
    const size_t second = text.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos) return "";
    auto value = [&](size_t from, size_t to) {
        std::string v = text.substr(from, to - from);
        if (!v.empty() && v.back() == '\r') v.pop_back();
        return v;
    };
    const std::string type = value(0, first), handle = value(first + 1, second);
    const char *says = type == "2" ? "a socket on that descriptor" : type == "0" ? "local, on standard input and output"
                                                                                : "a serial port";
    return "comm type " + type + " with handle " + handle + " (" + says + ")";
}

// A drop file of the door's format in the directory it runs in, when its
// command names neither the board's file nor its directory: the door finds
// that one instead.  Its name, or nothing.
std::optional<std::filesystem::path> stale_drop_file(const DoorSpec &door)
{
    if (door.drop == nullptr || door.dir.empty() || door.command.find("%f") != std::string::npos ||
        door.command.find("%d") != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(door.dir, ec))
        if (entry.is_regular_file(ec) && drop_format_of(entry.path().string()) == door.drop) return entry.path();
    return std::nullopt;
}

std::string file_text(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

struct Report {
    std::vector<std::string> findings;
    void find(std::string finding) { findings.push_back(std::move(finding)); }
};

void judge_output(const DoorSpec &door, const ScriptedCaller &c, Report &r)
{
    const std::vector<std::string> lines = text_lines(c.first_screen);
    std::cout << "what it wrote: " << c.wrote.size() << " bytes, to the caller ("
              << (door.io == DoorIo::pty ? "its terminal: standard output and error" : "descriptor 3, a socket")
              << ")\n";
    for (size_t i = 0; i < std::min(lines.size(), kShownLines); ++i)
        std::cout << "  | " << escape_controls(cp437_to_utf8(lines[i])) << "\n";
    if (c.ended && !door.server)
        std::cout << "standard error: "
                  << (c.ended->errors.empty() ? "nothing"
                                              : c.ended->errors + (door.io == DoorIo::pty ? ", shown to the caller too"
                                                                                          : ", kept from the caller"))
                  << "\n";
    const bool errors_shown = c.ended && !c.ended->errors.empty() && door.io == DoorIo::pty;
    if (c.wrote.empty() && !errors_shown) r.find("the door showed the caller nothing");
    const std::string_view looks = charset_by_bytes(c.wrote);
    const char *told = door.charset == Charset::utf8 ? "utf8" : "cp437";
    std::cout << "character set: " << (looks.empty() ? "plain ASCII, which either set shows" : looks)
              << "; DOORS.INI says " << door.name << ".charset=" << told << "\n";
    if (looks == "UTF-8" && door.charset != Charset::utf8)
        r.find("its output looks like UTF-8, but " + door.name + ".charset is cp437: give " + door.name + ".charset=utf8");
    if (looks == "the PC set" && door.charset != Charset::cp437)
        r.find("its output looks like the PC set, not UTF-8, but " + door.name + ".charset is utf8: give " +
               door.name + ".charset=cp437");
}

void judge_end(const ScriptedCaller &c, const std::string &pairing, bool process, Report &r)
{
    const DoorRunEnd &end = *c.ended;
    const std::string said = end.errors.empty() ? "" : ", saying " + end.errors + " on its standard error";
    if (end.how == "by itself") {
        std::cout << "hang-up: it ended by itself before the caller hung up\n";
        if (end.took < kQuick)
            r.find("it ended by itself after " + seconds(end.took) + said +
                   (pairing.empty() ? "" : ", not taking DOOR32.SYS's " + pairing));
        if (end.reaping.ended > 0)
            r.find("it left " + std::to_string(end.reaping.ended) + " process(es) running when it ended; " +
                   reaping_text(end.reaping));
    } else if (end.how == "by the server") {
        std::cout << "hang-up: the server closed the connection before the caller hung up\n";
    } else if (!process) {
        std::cout << "hang-up: the board closed the connection when the caller hung up\n";
    } else if (end.killed || end.reaping.killed > 0) {
        std::cout << "hang-up: still running " << kDoorKillGrace.count() << " s after SIGHUP; killed\n";
        r.find("it outlived the caller's hang-up: still there " + std::to_string(kDoorKillGrace.count()) +
               " s after SIGHUP, then killed; " + reaping_text(end.reaping));
    } else {
        const auto after = c.ended_at && c.hung_up_at ? *c.ended_at - *c.hung_up_at : Clock::duration{};
        std::cout << "hang-up: it ended " << seconds(after) << " after SIGHUP (within the "
                  << kDoorKillGrace.count() << " s grace)\n";
    }
    if (end.how == "its time is up") r.find("its own minutes ran out while it was checked");
    std::cout << "ran: " << seconds(end.took) << (process ? ", " + door_end_text(end.status) : "") << "\n";
}

Problem check_args(const Options &o, std::string &name)
{
    name = o.user_given ? o.user : "Sysop";
    if (auto problem = check_caller_name(name, "--user")) return problem;
    if (o.preview_out.empty()) return std::nullopt;
    if (auto problem = check_screen_out(o.preview_out)) return problem;
    SessionConfig board;
    board.settings_dir_text = o.settings_dir;
    board.screens_dir = o.screens_dir.empty() ? o.settings_dir : o.screens_dir;
    return board_file_problem(o.preview_out, board, "--out file");
}

int finish(const Report &r)
{
    if (r.findings.empty()) {
        std::cout << "no findings: the door looks right\n";
        return 0;
    }
    std::cout << "findings:\n";
    for (const std::string &f : r.findings) std::cout << "  - " << f << "\n";
    return 1;
}

}  // namespace

std::string_view charset_by_bytes(std::string_view bytes)
{
    bool high = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) continue;
        high = true;
        const size_t n = utf8_sequence_length(bytes.substr(i));
        if (n == 0 && bytes.size() - i >= 4) return "the PC set";
        if (n > 0) i += n - 1;
    }
    return high ? "UTF-8" : "";
}

int check_door_command(const Options &o)
{
    std::string name;
    if (auto problem = check_args(o, name)) {
        std::cerr << "bbs-host: " << *problem << "\n";
        return 2;
    }
    auto door = read_door(o.settings_dir, o.check_door);
    Report report;
    if (!door) {
        report.find("no door to check: " + door.problem());
        return finish(report);
    }
    std::cout << "door " << in_quotes(door->name) << ": "
              << (door->server ? door->server->url() : door->command) << "\n";
    ScriptedCaller caller(name, o.node, o.settings_dir);
    run_door(caller, door->name);
    if (caller.drop) print_drop_file(caller.drop->first, caller.drop->second);
    const std::string pairing = caller.drop && drop_format_of(caller.drop->first) == &kDoor32Sys
                                    ? door32_pairing(caller.drop->second) : "";
    if (!pairing.empty()) std::cout << "connection: DOOR32.SYS says " << pairing << "\n";
    if (!caller.ended) {
        for (const std::string &e : caller.log) report.find(e);
        return finish(report);
    }
    const auto stale = stale_drop_file(*door);
    if (stale) {
        const std::string theirs = door32_pairing(file_text(*stale));
        report.find("its command names no drop file (%f or %d), and the directory it runs in has one of its own, " +
                    in_quotes(stale->string()) + (theirs.empty() ? "" : ", saying " + theirs) +
                    ": the door reads that one, not the board's");
    }
    judge_output(*door, caller, report);
    judge_end(caller, stale ? "" : pairing, !door->server, report);
    std::cout << "log:\n";
    for (const std::string &e : caller.log) std::cout << "  " << e << "\n";
    // Run here it has its rights; the packaged units would not give them.
    if (auto note = door_note(o.settings_dir, *door)) std::cout << "note: " << *note << "\n";
    if (!o.preview_out.empty()) {
        if (auto problem = write_screen(caller.first_screen, o.preview_out)) report.find(*problem);
        else std::cout << "wrote " << o.preview_out << "\n";
    }
    return finish(report);
}

}  // namespace kelmo
