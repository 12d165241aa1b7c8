// Screen files and module texts are in the PC character set (code page
// 437); a modern local terminal expects UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelmo {

enum class Charset { cp437, utf8 };

// Bytes 0x80 to 0xFF as the code page 437 glyphs, in UTF-8; every byte below
// 0x80 as it stands, so escape sequences and line controls still work.
std::string cp437_to_utf8(std::string_view bytes);

// bytes as a terminal showing charset takes them: as they stand for code
// page 437, through cp437_to_utf8 for UTF-8.
std::string for_terminal(Charset charset, std::string_view bytes);

// UTF-8 read from bytes pushed one at a time.  A character split between
// pushes waits for its rest; what is not well-formed UTF-8 (stray or cut
// short continuations, overlong forms, surrogates, code points beyond
// U+10FFFF) comes out as kNotUtf8, one for each sequence given up.
class Utf8Decoder {
public:
    static constexpr char32_t kNotUtf8 = 0xFFFFFFFF;
    // Puts what byte ends into out and says how many: none while a
    // character is unfinished; two when byte cuts one short (kNotUtf8) and
    // is then read afresh as a character of its own.
    int push(unsigned char byte, char32_t out[2]);
    bool holding() const { return needed_ > 0; }

private:
    char32_t code_ = 0;
    int needed_ = 0;  // continuation bytes still to come
    unsigned char low_ = 0x80, high_ = 0xBF;  // bounds of the next one
};

// UTF-8 text turned into the PC character set, pushed in pieces: a
// character split between pieces waits for its rest.  Characters the set
// lacks, and bytes that are not UTF-8, become '?'; ASCII stays as it is.
class Utf8ToCp437 {
public:
    std::string push(std::string_view bytes);
    // How many characters became '?' so far (lacked or not UTF-8).
    size_t lacked() const { return lacked_; }
    // Whether a character waits for its rest.
    bool holding() const { return decoder_.holding(); }

private:
    Utf8Decoder decoder_;
    size_t lacked_ = 0;
};

// A caller's keys as the board reads them, UTF-8, from the set their
// terminal sends: the PC bytes through cp437_to_utf8; UTF-8 checked, a
// character split between pieces waiting for its rest, and what is not
// UTF-8 '?'.  What push returns is always whole, well-formed characters.
class KeysToUtf8 {
public:
    explicit KeysToUtf8(Charset from) : from_(from) {}
    std::string push(std::string_view bytes);

private:
    Charset from_;
    Utf8Decoder decoder_;
};

// Whether text is well-formed UTF-8 throughout.
bool is_utf8(std::string_view text);

// UTF-8 text in the PC set when it has every character of it, else nothing.
std::optional<std::string> exactly_cp437(std::string_view utf8);

// Appends code as UTF-8.
void append_utf8(std::string &out, char32_t code);

// UTF-8 when the locale's character set is, else code page 437 (raw bytes).
Charset locale_charset();

// What a telnet client's reported terminal type shows best: UTF-8 for the
// modern terminals (xterm*, linux, screen*, tmux*, rxvt*, vt*, *utf*8*),
// code page 437 for BBS terminals (ansi, ansi-bbs, pcansi, syncterm) and
// anything else.  Compared without regard to case.
Charset terminal_charset(std::string_view terminal_type);

// The same, nothing for a type no rule names (the terminal is then asked).
std::optional<Charset> terminal_type_charset(std::string_view terminal_type);

const char *charset_name(Charset charset);

// What --charset may say: "cp437" and "utf8" force a set, "probe" asks the
// terminal, "auto" (nullopt) leaves it to each connection.
struct CharsetOption {
    std::string_view name;
    std::optional<Charset> forced;
};

// The option named, or nullptr when there is none of that name.
const CharsetOption *charset_option(std::string_view name);

// The set a --charset already checked forces, nullopt for auto.
std::optional<Charset> forced_charset(std::string_view option);

}  // namespace kelmo
