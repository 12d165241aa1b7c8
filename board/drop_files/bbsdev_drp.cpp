// BBSDEV.DRP, version 1: nineteen lines of UTF-8 that also carry the
// caller's screen, character set and forced log-off time.  Read strictly:
// what the format forbids, or what this door cannot use, is refused rather
// than guessed at.
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>

#include "board/drop_files/drop_file.h"
#include "board/drop_files/drop_text.h"
#include "board/quoted.h"

namespace kelmo {
namespace {

// A 1.0 file with more lines than this is refused in check_version, while a later 1.x may carry
// extra ones that parse does not look at.
constexpr int kLines = 19;

// Byte-level rules DropText does not hold: no byte-order mark, UTF-8
// only, no control byte but the line ends, CR only before LF.
Problem byte_problem(std::string_view text, const std::string &name)
{
    const auto at = [&](int line, const std::string &what) {
        return name + " line " + std::to_string(line) + ": " + what;
    };
    // The mark is itself well-formed UTF-8, so the loop below would let it through; it has to be
    // looked for by its bytes.
    if (text.starts_with("\xEF\xBB\xBF")) return at(1, "the file starts with a byte-order mark, which BBSDEV.DRP forbids");
    int line = 1;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') ++line;
        // A carriage return as the very last byte is refused too, since no line feed follows it.
        // In a CR LF pair the CR passes here and the LF raises the line number on the next turn.
        if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return at(line, "a carriage return without a line feed");
        if ((c < 0x20 && c != '\n' && c != '\r') || c == 0x7F)
            return at(line, "a control byte " + escape_controls(text.substr(i, 1)));
        // Stepping by the whole sequence keeps the loop on the first byte of a character, so a
        // continuation byte is met here only when it is out of place.
        const size_t n = utf8_sequence_length(text.substr(i));
        if (n == 0) return at(line, "not UTF-8 (" + escape_controls(text.substr(i, 1)) + ")");
        i += n;
    }
    return std::nullopt;
}

// "1.0", "1.7": major 1; another major is another format.
void check_version(const DropText &file)
{
    const std::string_view text = file.line(1);
    const size_t dot = text.find('.');
    // With no dot the minor part is empty, which digits() refuses: "1" fails, "1.7" splits into
    // "1" and "7", and "1.07" fails for its leading zero.
    const std::string_view major = text.substr(0, dot), minor = dot == text.npos ? "" : text.substr(dot + 1);
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == s.npos && (s.size() == 1 || s[0] != '0');
    };
    if (!digits(major) || !digits(minor))
        return file.refuse(1, "the version " + drop_quoted(text) + " is not MAJOR.MINOR");
    if (major != "1") return file.refuse(1, "version " + drop_quoted(text) + " is not served here; version 1.x is");
    // Only minor 0 fixes the line count.
    if (minor == "0" && file.count() > kLines)
        file.refuse(kLines + 1, "version 1.0 has 19 lines; this file has " + std::to_string(file.count()));
}

void check_filled(const DropText &file, int n, const char *what)
{
    if (file.line(n).empty()) file.refuse(n, std::string("the ") + what + " is empty");
}

// The answer is matched exactly, so a lower-case "y" is refused.
bool yes_no(const DropText &file, int n, const char *what)
{
    const std::string_view text = file.line(n);
    if (text != "Y" && text != "N") file.refuse(n, std::string("the ") + what + " " + drop_quoted(text) + " is not Y or N");
    return text == "Y";
}

// Line 2 and 3: where the caller is.  Only the two a program on this
// system can be handed are served.
void connection(const DropText &file, DropFile &d)
{
    const std::string_view type = file.line(2), param = file.line(3);
    d.handle_line = 3;
    if (type == "stdio" || type == "local") {
        if (!param.empty()) file.refuse(3, "a " + std::string(type) + " connection takes no parameter, not " + drop_quoted(param));
        d.comm_type = 0;
        // -1 stands for no descriptor; write() turns any negative handle back into "stdio" with an
        // empty parameter.
        d.handle = -1;
        return;
    }
    if (type == "socket") {
        d.comm_type = 2;
        // The upper bound is what makes the cast to int lossless.
        d.handle = static_cast<int>(file.number(3, "socket descriptor", 0, INT_MAX));
        return;
    }
    // These are words the format knows, so they get a message of their own, apart from the one for
    // an unknown word below. The match is by exact case.
    if (type == "serial" || type == "winserial" || type == "uart" || type == "fossil")
        return file.refuse(2, "a " + std::string(type) + " connection is not served here; give stdio or socket");
    file.refuse(2, "the connection " + drop_quoted(type) +
                       " is not local, stdio, socket, serial, winserial, uart or fossil");
}

// Line 12, named as IANA names it (any case, or an alias).
std::string charset(const DropText &file)
{
    const std::string_view text = file.line(12);
    // Every accepted alias comes back as one of two fixed spellings, which lets write() compare
    // with "UTF-8" exactly: "437" and "cp437" both give "IBM437".
    for (const char *name : {"IBM437", "cp437", "437", "csPC8CodePage437"})
        if (same_nocase(text, name)) return "IBM437";
    for (const char *name : {"UTF-8", "csUTF8"})
        if (same_nocase(text, name)) return "UTF-8";
    check_filled(file, 12, "character set");
    file.refuse(12, "the character set " + drop_quoted(text) + " is not served here; IBM437 or UTF-8 is");
    return "";
}

// The days of a month of a year.
int month_days(int year, int month)
{
    // The month indexes this table, so it must be 1 to 12 on entry; logoff() tests that range
    // before it calls. By the leap rule 2000 and 2024 have 29 days in February, 1900 has 28.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Line 11: YYYY-MM-DDTHH:MM:SSZ, UTC; empty for none.
std::optional<int64_t> logoff(const DropText &file)
{
    const std::string_view text = file.line(11);
    if (text.empty()) return std::nullopt;
    int f[6] = {};
    // Offset and width of year, month, day, hour, minute and second within the 20 characters.
    static constexpr int kAt[] = {0, 5, 8, 11, 14, 17}, kWidth[] = {4, 2, 2, 2, 2, 2};
    // The length is tested first, so the fixed positions read here and in the loop all lie inside
    // the text.
    bool ok = text.size() == 20 && text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
              text[16] == ':' && text[19] == 'Z';
    for (int i = 0; ok && i < 6; ++i) {
        const char *first = text.data() + kAt[i], *last = first + kWidth[i];
        const auto [end, ec] = std::from_chars(first, last, f[i]);
        // Ending at last demands the full width: "2a" stops after one digit and fails. The sign
        // test matters because from_chars reads "-5" as a number, and the hour, minute and second
        // have no lower bound checked below.
        ok = ec == std::errc{} && end == last && *first != '-' && *first != '+';
    }
    // The month's range stands before month_days in this chain, and the short circuit keeps a
    // month such as 13 from indexing past its table. A leap second, written as 60, is refused.
    ok = ok && f[0] >= 1970 && f[1] >= 1 && f[1] <= 12 && f[2] >= 1 && f[2] <= month_days(f[0], f[1]) && f[3] <= 23 &&
         f[4] <= 59 && f[5] <= 59;
    if (!ok) {
        file.refuse(11, "the log-off time " + drop_quoted(text) + " is not YYYY-MM-DDTHH:MM:SSZ");
        return std::nullopt;
    }
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 2025-03-09 is stored as 125, 2 and 9.
    tm.tm_year = f[0] - 1900;
    tm.tm_mon = f[1] - 1;
    tm.tm_mday = f[2];
    tm.tm_hour = f[3];
    tm.tm_min = f[4];
    tm.tm_sec = f[5];
    // timegm takes the fields as UTC; mktime would read them in the host's own time zone and shift
    // the log-off by its offset.
    return static_cast<int64_t>(::timegm(&tm));
}

// BCP 47 in form: a language of 2 to 8 letters (or a private-use x),
// then subtags of 1 to 8 letters and digits.
bool language_tag(std::string_view tag)
{
    bool first = true;
    for (;;) {
        const size_t end = tag.find('-');
        const std::string_view sub = tag.substr(0, end);
        // This also refuses an empty tag and a trailing hyphen: after "en-" the next round sees an
        // empty subtag. Only the form is judged, so an unassigned language of the right shape
        // passes.
        if (sub.empty() || sub.size() > 8) return false;
        for (char c : sub)
            if (!std::isalnum(static_cast<unsigned char>(c)) || (first && !std::isalpha(static_cast<unsigned char>(c))))
                return false;
        // A lone letter may open the tag only as x or i, in either case. Later subtags may be a
        // single letter or digit.
        if (first && sub.size() == 1 && sub != "x" && sub != "X" && sub != "i" && sub != "I") return false;
        first = false;
        if (end == tag.npos) return true;
        tag.remove_prefix(end + 1);
    }
}

void check_access(const DropText &file)
{
    // The level is checked but not stored, so its digits are never converted and may be of any
    // length.
    const std::string_view text = file.line(17);
    if (text == "sysop" || text == "cosysop") return;
    if (text.empty() || text.find_first_not_of("0123456789") != text.npos)
        file.refuse(17, "the access level " + drop_quoted(text) + " is not sysop, cosysop or a number");
}

DropFile parse(const DropText &file)
{
    // The version is judged before the lines whose meaning depends on it.
    check_version(file);
    DropFile d;
    connection(file, d);
    check_filled(file, 4, "user alias");
    d.handle_name = file.name_at(4);
    d.real_name = d.handle_name;  // the format carries no real name
    // The key must be present, but it is not carried into the DropFile.
    check_filled(file, 5, "user key");
    d.columns = static_cast<uint16_t>(file.number(6, "screen width", 1, 65535));
    d.rows = static_cast<uint16_t>(file.number(7, "screen height", 1, 65535));
    const bool ansi = yes_no(file, 8, "ANSI answer"), rip = yes_no(file, 9, "RIP answer");
    d.emulation = rip ? 3 : ansi ? 1 : 0;
    d.logoff_line = 11;
    // This format states an end time rather than minutes, so minutes_left is not set here.
    d.logoff = logoff(file);
    d.charset = charset(file);
    if (!language_tag(file.line(13)))
        file.refuse(13, "the language " + drop_quoted(file.line(13)) + " is not a BCP 47 tag such as en-US");
    check_filled(file, 14, "BBS software");
    check_filled(file, 15, "board name");
    d.bbs_name = file.line(15);
    check_filled(file, 16, "sysop alias");
    check_access(file);
    d.node = static_cast<int>(file.number(18, "node number", 1, 65535));
    // Called for its check alone; the answer is dropped.
    yes_no(file, 19, "local display answer");
    return d;
}

DropRead read(std::string_view text, const std::string &name)
{
    // The raw bytes are checked before drop_parse, so a byte fault is reported ahead of a fault in
    // what a line says.
    if (auto problem = byte_problem(text, name)) return Failed{*problem};
    return drop_parse(text, name, kLines, parse);
}

std::string time_text(int64_t when)
{
    const std::time_t t = static_cast<std::time_t>(when);
    std::tm tm{};
    char text[32] = "";
    if (::gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Text from elsewhere as one UTF-8 value: other bytes become '?', and an
// empty one is given what stands in for it.
std::string value(std::string_view text, const char *empty)
{
    std::string out;
    while (!text.empty()) {
        const size_t n = utf8_sequence_length(text);
        out += n == 0 ? std::string_view("?") : text.substr(0, n);
        // A bad byte is dropped alone, so reading resumes at the very next one: J, 0xFC, r, g
        // comes out as "J?rg".
        text.remove_prefix(n == 0 ? 1 : n);
    }
    const size_t first = out.find_first_not_of(" \t");
    out = first == out.npos ? "" : out.substr(first, out.find_last_not_of(" \t") - first + 1);
    return out.empty() ? empty : out;
}

std::string write(const DropFile &d)
{
    // A remote caller without a descriptor is written as "stdio", because a socket line needs a
    // number to be read back.
    const bool socket = d.comm_type != 0 && d.handle >= 0;
    const std::string alias = value(d.handle_name.line != 0 ? d.handle_name.text : d.real_name.text, "Caller");
    return drop_lines({"1.0", socket ? "socket" : "stdio", socket ? std::to_string(d.handle) : "", alias, alias,
                       std::to_string(d.columns != 0 ? d.columns : 80), std::to_string(d.rows != 0 ? d.rows : 25),
                       d.emulation != 0 ? "Y" : "N", d.emulation == 3 ? "Y" : "N", "",
                       d.logoff ? time_text(*d.logoff) : "", d.charset == "UTF-8" ? "UTF-8" : "IBM437", "en-US",
                       "kelmo bbs-host", value(d.bbs_name, "kelmo"), "Sysop", "0",
                       std::to_string(d.node.value_or(1)), "N"});
}

bool named(std::string_view file_name) { return same_nocase(file_name, "BBSDEV.DRP"); }

constexpr const char *kMeanings[] = {
    "format version", "connection: stdio, socket, local ...", "its parameter: the socket's descriptor",
    "user alias", "unique user key", "screen width", "screen height", "ANSI (Y/N)", "RIP (Y/N)",
    "CTerm version (empty: none)", "forced log-off, UTC (empty: none)", "character set of the terminal data",
    "language (BCP 47)", "BBS software", "board name", "sysop alias", "access level", "node number",
    "show local display (Y/N)",
};

}  // namespace

const DropFormat kBbsdevDrp{"BBSDEV.DRP", "bbsdev.drp", "BBSDEV.DRP", named, read, write, kMeanings};

}  // namespace kelmo
