/*
 * Converts text between the PC character set and UTF-8 and picks which of the two a terminal gets.
 * One 128-entry table serves both ways: cp437_to_utf8 indexes it by byte, cp437_byte searches it
 * by code point. All reading of UTF-8 goes through Utf8Decoder, whose state outlives a call, so
 * Utf8ToCp437 and KeysToUtf8 can take a stream in pieces of any size, while is_utf8 and
 * exactly_cp437 use a fresh decoder and must also ask whether it still holds an unfinished
 * character. The rest maps locale, terminal type or option name to a set, with nullopt where none
 * is decided.
 */
#include "board/charset.h"

#include <langinfo.h>
#include <strings.h>

#include <array>
#include <clocale>
#include <cstdint>
#include <cstring>

namespace kelmo {
namespace {

// Unicode code points of 0x80 to 0xFF, sixteen a row.
const char16_t kHighHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The PC byte showing code, or '?'.
char cp437_byte(char32_t code)
{
    if (code < 0x80) return static_cast<char>(code);
    for (size_t i = 0; i < 128; ++i)
        if (kHighHalf[i] == code) return static_cast<char>(0x80 + i);
    // A '?' here may also be the caller's own '?', returned above as ASCII; Utf8ToCp437::push
    // compares the code to tell them apart.
    return '?';
}

// The first byte at or after i that is not ASCII, or the end: eight at a
// time.
size_t ascii_end(std::string_view bytes, size_t i)
{
    for (uint64_t w; i + 8 <= bytes.size(); i += 8) {
        // memcpy because the bytes need not be aligned for a 64-bit read. The mask tests the top
        // bit of each byte, so byte order does not matter; the loop below then finds which of the
        // eight it was, and handles a tail shorter than eight.
        std::memcpy(&w, bytes.data() + i, 8);
        if ((w & 0x8080808080808080u) != 0) break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
    return i;
}

}  // namespace

// Each continuation byte shifts six bits into code_: E2 94 80 gives 0x02, then 0x94, then 0x2500.
// E2 followed by 'A' gives two results, kNotUtf8 and 'A', which is why out has room for two.
int Utf8Decoder::push(unsigned char c, char32_t out[2])
{
    int n = 0;
    if (needed_ > 0) {
        if (c >= low_ && c <= high_) {
            code_ = (code_ << 6) | (c & 0x3F);
            // Only the first continuation byte can have narrowed bounds; the later ones, and the
            // next character, need the full range again.
            low_ = 0x80, high_ = 0xBF;
            if (--needed_ > 0) return 0;
            out[0] = code_;
            return 1;
        }
        // No return here: the byte that broke the sequence may itself be ASCII or a lead byte, and
        // would be lost if not classified below.
        needed_ = 0;
        low_ = 0x80, high_ = 0xBF;
        out[n++] = kNotUtf8;  // cut short; c is read afresh
    }
    if (c < 0x80) {
        // C0 and C1 are left out of the lead bytes below, since they could only encode values
        // under 0x80, which have a one-byte form.
        out[n++] = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        code_ = c & 0x1F, needed_ = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        code_ = c & 0x0F, needed_ = 2;
        // E0 A0 80 is U+0800, the first code that needs three bytes; ED A0 80 would be U+D800, the
        // first surrogate.
        if (c == 0xE0) low_ = 0xA0;   // no overlong forms
        if (c == 0xED) high_ = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        code_ = c & 0x07, needed_ = 3;
        // F0 90 80 80 is U+10000, the first code that needs four bytes.
        if (c == 0xF0) low_ = 0x90;
        if (c == 0xF4) high_ = 0x8F;  // nothing beyond U+10FFFF
    } else {
        out[n++] = kNotUtf8;
    }
    return n;
}

namespace {

// Runs of ASCII appended to out as they are; each other character, as its
// code point or Utf8Decoder::kNotUtf8, given to take.
template <class Take>
void decode_utf8(Utf8Decoder &decoder, std::string_view bytes, std::string &out, Take take)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        // While a character is unfinished even ASCII must go through push, so that the cut is
        // reported before it: C3 at the end of one piece and 'A' at the start of the next give
        // kNotUtf8, then 'A'.
        if (!decoder.holding()) {
            const size_t ascii = ascii_end(bytes, i);
            out.append(bytes.data() + i, ascii - i);
            if ((i = ascii) == bytes.size()) break;
        }
        char32_t codes[2];
        const int n = decoder.push(static_cast<unsigned char>(bytes[i]), codes);
        for (int k = 0; k < n; ++k) take(codes[k]);
    }
}

}  // namespace

std::string Utf8ToCp437::push(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    decode_utf8(decoder_, bytes, out, [&](char32_t code) {
        const char c = code == Utf8Decoder::kNotUtf8 ? '?' : cp437_byte(code);
        if (c == '?' && code != '?') ++lacked_;
        out += c;
    });
    return out;
}

std::string KeysToUtf8::push(std::string_view bytes)
{
    // PC bytes each stand alone, so nothing is held between pieces and decoder_ stays unused.
    if (from_ == Charset::cp437) return cp437_to_utf8(bytes);
    std::string out;
    out.reserve(bytes.size());
    decode_utf8(decoder_, bytes, out,
                [&](char32_t code) { append_utf8(out, code == Utf8Decoder::kNotUtf8 ? U'?' : code); });
    return out;
}

bool is_utf8(std::string_view text)
{
    Utf8Decoder decoder;
    for (const char c : text) {
        char32_t codes[2];
        const int n = decoder.push(static_cast<unsigned char>(c), codes);
        for (int k = 0; k < n; ++k)
            if (codes[k] == Utf8Decoder::kNotUtf8) return false;
    }
    // Text that stops inside a character has produced no kNotUtf8 yet, so the decoder is asked
    // too. Empty text passes.
    return !decoder.holding();
}

std::optional<std::string> exactly_cp437(std::string_view utf8)
{
    // What is not UTF-8 is lacked too: one pass tells both.
    Utf8ToCp437 to_pc;
    std::string pc = to_pc.push(utf8);
    // A character cut off at the end has added neither a '?' nor to lacked(); without holding() it
    // would vanish from the result unnoticed.
    if (to_pc.lacked() > 0 || to_pc.holding()) return std::nullopt;
    return pc;
}

// Does not check code, so kNotUtf8 must be replaced before the call, as KeysToUtf8::push does.
// U+2500 becomes E2 94 80; the last byte is made the same way for each length above one.
void append_utf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
        return;
    }
    if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (code & 0x3F));
}

std::string cp437_to_utf8(std::string_view bytes)
{
    // Each high byte's UTF-8, made once.
    struct Encoded {
        // Three bytes are enough because the table's entries are 16-bit; they are not
        // null-terminated, hence size.
        char bytes[3];
        unsigned char size;
    };
    static const auto kEncoded = [] {
        std::array<Encoded, 128> table{};
        for (size_t i = 0; i < 128; ++i) {
            std::string utf8;
            append_utf8(utf8, kHighHalf[i]);
            utf8.copy(table[i].bytes, sizeof table[i].bytes);
            table[i].size = static_cast<unsigned char>(utf8.size());
        }
        return table;
    }();
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (size_t i = 0; i < bytes.size();) {
        const size_t ascii = ascii_end(bytes, i);
        out.append(bytes.data() + i, ascii - i);  // runs of ASCII go as they are
        if (ascii == bytes.size()) break;
        // The cast comes first because char may be signed. Byte 0x80 takes entry 0, U+00C7, and
        // appends C3 87.
        const Encoded &high = kEncoded[static_cast<unsigned char>(bytes[ascii]) - 0x80];
        out.append(high.bytes, high.size);
        i = ascii + 1;
    }
    return out;
}

std::string for_terminal(Charset charset, std::string_view bytes)
{
    return charset == Charset::utf8 ? cp437_to_utf8(bytes) : std::string(bytes);
}

Charset locale_charset()
{
    // The locale is process-wide: the environment's is set just for the question, and LC_CTYPE is
    // then "C" whatever it was before.
    std::setlocale(LC_CTYPE, "");
    const char *codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, "C");
    return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0)
               ? Charset::utf8
               : Charset::cp437;
}

namespace {

// '*' matches any run of bytes; text is lower case already.
bool glob_match(std::string_view pattern, std::string_view text)
{
    if (pattern.empty()) return text.empty();
    if (pattern[0] == '*') {
        // skip runs up to and including text.size(), so '*' can also match nothing: "xterm*" takes
        // plain "xterm".
        for (size_t skip = 0; skip <= text.size(); ++skip)
            if (glob_match(pattern.substr(1), text.substr(skip))) return true;
        return false;
    }
    return !text.empty() && pattern[0] == text[0] &&
           glob_match(pattern.substr(1), text.substr(1));
}

struct TerminalRule {
    const char *pattern;
    Charset charset;
};

// The first match wins. Patterns must be lower case, and one without '*' matches the whole type
// only, so "ansi-utf8" passes "ansi" by and is taken by the last row.
const TerminalRule kTerminalRules[] = {
    {"ansi", Charset::cp437},   {"ansi-bbs", Charset::cp437}, {"pcansi", Charset::cp437},
    {"syncterm", Charset::cp437}, {"xterm*", Charset::utf8},  {"linux", Charset::utf8},
    {"screen*", Charset::utf8}, {"tmux*", Charset::utf8},     {"rxvt*", Charset::utf8},
    {"vt*", Charset::utf8},     {"*utf*8*", Charset::utf8},
};

}  // namespace

std::optional<Charset> terminal_type_charset(std::string_view terminal_type)
{
    std::string lower(terminal_type);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const TerminalRule &rule : kTerminalRules)
        if (glob_match(rule.pattern, lower)) return rule.charset;
    return std::nullopt;
}

Charset terminal_charset(std::string_view terminal_type)
{
    return terminal_type_charset(terminal_type).value_or(Charset::cp437);
}

const char *charset_name(Charset charset) { return charset == Charset::utf8 ? "utf8" : "cp437"; }

namespace {

// "probe" and "auto" both force nothing; code that treats them differently has to compare the name
// itself.
constexpr CharsetOption kCharsetOptions[] = {
    {"cp437", Charset::cp437},
    {"utf8", Charset::utf8},
    {"probe", std::nullopt},
    {"auto", std::nullopt},
};

}  // namespace

const CharsetOption *charset_option(std::string_view name)
{
    for (const CharsetOption &option : kCharsetOptions)
        if (option.name == name) return &option;
    return nullptr;
}

std::optional<Charset> forced_charset(std::string_view option)
{
    const CharsetOption *known = charset_option(option);
    // An unknown name gives nullopt just as "auto" and "probe" do, so only charset_option can tell
    // a bad option.
    return known != nullptr ? known->forced : std::nullopt;
}

}  // namespace kelmo
