// The settings store over fuzzed files, keys and values.  Input:
//   byte 0: bit 0 removes the key instead of storing it; bit 1 starts with
//           no file at all
//   byte 1: key length, byte 2: value length (both cut to what is there)
//   then the key, the value, and the rest is the file.
// The file is read by a model written from the format's rules (ini_store.h)
// and the store is checked against it: reading finds what the model finds;
// storing replaces the value of the key's first line and nothing else, or
// appends one line; removing drops every line of the key and nothing else;
// every other key reads as before; a value with CR or LF is refused with
// the file untouched; any key survives encoding and decoding.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board/ini_store.h"
#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using kelmo::IniError;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

fs::path work_dir;
std::string path;

void remove_work_dir()
{
    std::error_code ignored;
    fs::remove_all(work_dir, ignored);
}

std::optional<std::string> slurp(const std::string &name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

void spit(const std::string &name, std::string_view bytes)
{
    std::ofstream(name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---- The model ----

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

int hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decoded(std::string_view written)
{
    written = trimmed(written);
    std::string out;
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '%' && i + 2 < written.size() && hex(written[i + 1]) >= 0 &&
            hex(written[i + 2]) >= 0) {
            out += static_cast<char>(hex(written[i + 1]) * 16 + hex(written[i + 2]));
            i += 2;
        } else {
            out += written[i];
        }
    }
    return out;
}

std::string folded(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

struct Line {
    std::string_view raw;      // with its ending
    std::string_view content;  // without it
    std::string_view ending;   // "\n", "\r\n", a cut-off "\r", or ""
    bool holds_key = false;
    std::string key;  // decoded, when holds_key
    std::string_view value;
};

struct File {
    std::string_view bom;
    std::vector<Line> lines;

    // The index of key's first line.
    std::optional<size_t> first(std::string_view key) const
    {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].holds_key && folded(lines[i].key) == folded(key)) return i;
        return std::nullopt;
    }
    std::optional<std::string_view> value(std::string_view key) const
    {
        const auto i = first(key);
        if (!i) return std::nullopt;
        return lines[*i].value;
    }
};

File parsed(std::string_view text)
{
    File file;
    if (text.starts_with(kBom)) {
        file.bom = text.substr(0, kBom.size());
        text.remove_prefix(kBom.size());
    }
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        Line line;
        line.raw = text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
        line.content = text.substr(0, lf == std::string_view::npos ? text.size() : lf);
        if (line.content.ends_with('\r')) line.content.remove_suffix(1);
        line.ending = line.raw.substr(line.content.size());
        text.remove_prefix(line.raw.size());
        const std::string_view lead = trimmed(line.content);
        const bool ignored = !lead.empty() && (lead[0] == ';' || lead[0] == '#' || lead[0] == '[');
        const size_t eq = line.content.find('=');
        if (!ignored && eq != std::string_view::npos) {
            line.holds_key = true;
            line.key = decoded(line.content.substr(0, eq));
            line.value = line.content.substr(eq + 1);
        }
        file.lines.push_back(std::move(line));
    }
    return file;
}

// The first values of every key of before other than key, as before has
// them and as after has them.
void other_keys_read_alike(const File &before, const File &after, std::string_view key)
{
    for (const Line &line : before.lines) {
        if (!line.holds_key || folded(line.key) == folded(key)) continue;
        FUZZ_CHECK(after.value(line.key) == before.value(line.key));
    }
}

// ---- The checks ----

void check_key_coding(const std::string &key)
{
    const std::string written = kelmo::ini_encode_key(key);
    FUZZ_CHECK(kelmo::ini_decode_key(written) == key);
    FUZZ_CHECK(written.find_first_of("=\r\n") == std::string::npos);
    // Written as a line, first or later, it is a line of that key.
    for (const std::string &text : {written + "=v\n", "x=1\n" + written + "=v\n"}) {
        const File file = parsed(text);
        FUZZ_CHECK(file.lines.back().holds_key && file.lines.back().key == key);
    }
    FUZZ_CHECK(kelmo::ini_decode_key(key) == decoded(key));
}

void check_reading(const std::string &text, const std::string &key, bool exists)
{
    const File file = parsed(text);
    const auto i = file.first(key);
    const auto entry = kelmo::ini_find(path, key);
    FUZZ_CHECK(entry.has_value() == (exists && i.has_value()));
    if (entry) {
        FUZZ_CHECK(entry->key == file.lines[*i].key);
        FUZZ_CHECK(entry->value == file.lines[*i].value);
    }
    FUZZ_CHECK(kelmo::ini_read(path, key) == (entry ? entry->value : ""));
}

// The ending new lines get: the first line's, a cut-off CR counting as CR LF.
std::string_view ending_of(const File &file)
{
    if (file.lines.empty() || file.lines[0].ending.empty()) return "\n";
    return file.lines[0].ending == "\n" ? "\n" : "\r\n";
}

void check_store(const std::string &before_text, bool existed, const std::string &key,
                 const std::string &value)
{
    if (value.find_first_of("\r\n") != std::string::npos) {
        bool refused = false;
        try {
            kelmo::ini_write(path, key, value);
        } catch (const IniError &) {
            refused = true;
        }
        FUZZ_CHECK(refused);
        FUZZ_CHECK(slurp(path) == (existed ? std::optional(before_text) : std::nullopt));
        return;
    }
    kelmo::ini_write(path, key, value);
    const std::string after_text = slurp(path).value();
    FUZZ_CHECK(!fs::exists(path + ".tmp"));
    FUZZ_CHECK(kelmo::ini_read(path, key) == value);
    const File before = parsed(before_text);
    const File after = parsed(after_text);
    FUZZ_CHECK(after.bom == before.bom);
    FUZZ_CHECK(after.value(key) == value);
    if (const auto i = before.first(key)) {
        // The key's first line keeps all but its value; every other line,
        // later lines of the same key and look-alike comments too, is kept.
        FUZZ_CHECK(after.lines.size() == before.lines.size());
        FUZZ_CHECK(after.first(key) == i);
        for (size_t n = 0; n < before.lines.size(); ++n)
            if (n != *i) FUZZ_CHECK(after.lines[n].raw == before.lines[n].raw);
        const Line &old_line = before.lines[*i];
        const Line &new_line = after.lines[*i];
        const size_t key_part = old_line.content.size() - old_line.value.size();
        FUZZ_CHECK(new_line.content.substr(0, key_part) == old_line.content.substr(0, key_part));
        FUZZ_CHECK(new_line.value == value);
        FUZZ_CHECK(new_line.ending == old_line.ending);
    } else {
        // One line more at the end, in the file's own line ending; the last
        // line before it only gains the end it lacked.
        FUZZ_CHECK(after.lines.size() == before.lines.size() + 1);
        for (size_t n = 0; n < before.lines.size(); ++n) {
            FUZZ_CHECK(after.lines[n].content == before.lines[n].content);
            if (n + 1 < before.lines.size())
                FUZZ_CHECK(after.lines[n].ending == before.lines[n].ending);
        }
        if (!before.lines.empty()) {
            const std::string_view was = before.lines.back().ending;
            const std::string_view now = after.lines[before.lines.size() - 1].ending;
            const std::string_view gained = was == "\r" ? "\r\n" : was.empty() ? ending_of(before) : was;
            FUZZ_CHECK(now == gained);
        }
        const Line &added = after.lines.back();
        FUZZ_CHECK(added.content == kelmo::ini_encode_key(key) + "=" + value);
        FUZZ_CHECK(added.ending == ending_of(before));
    }
    other_keys_read_alike(before, after, key);
    // Storing the same again changes nothing.
    kelmo::ini_write(path, key, value);
    FUZZ_CHECK(slurp(path) == after_text);
}

void check_removal(const std::string &before_text, bool existed, const std::string &key)
{
    const File before = parsed(before_text);
    const bool removed = kelmo::ini_remove(path, key);
    FUZZ_CHECK(removed == (existed && before.first(key).has_value()));
    const auto after_text = slurp(path);
    if (!removed) {
        FUZZ_CHECK(after_text == (existed ? std::optional(before_text) : std::nullopt));
        return;
    }
    std::string expected;
    for (const Line &line : before.lines)
        if (!line.holds_key || folded(line.key) != folded(key)) expected += line.raw;
    // A line now first that opens with a mark of its own gets one before it.
    if (!before.bom.empty() || expected.starts_with(kBom)) expected.insert(0, kBom);
    FUZZ_CHECK(after_text == expected);
    FUZZ_CHECK(!kelmo::ini_find(path, key).has_value());
    other_keys_read_alike(before, parsed(*after_text), key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : P_tmpdir;
    std::string dir = std::string(base) + "/kelmo_ini_fuzz.XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    work_dir = dir;
    path = (work_dir / "TEST.INI").string();
    std::atexit(remove_work_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) return 0;
    const uint8_t op = data[0];
    std::string_view rest(reinterpret_cast<const char *>(data) + 3, size - 3);
    const std::string key(rest.substr(0, data[1]));
    rest.remove_prefix(key.size());
    const std::string value(rest.substr(0, data[2]));
    rest.remove_prefix(value.size());
    const std::string text(rest);
    const bool exists = (op & 2) == 0;

    std::error_code ignored;
    fs::remove(path, ignored);
    if (exists) spit(path, text);

    check_key_coding(key);
    check_reading(text, key, exists);
    if (op & 1)
        check_removal(exists ? text : "", exists, key);
    else
        check_store(exists ? text : "", exists, key, value);
    return 0;
}
