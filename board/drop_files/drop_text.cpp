#include "board/drop_files/drop_text.h"

#include "board/quoted.h"

#include <cctype>
#include <charconv>
#include <utility>

namespace kelmo {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The sysop sees enough of a bad value to find it without a screenful.
constexpr std::size_t kShownBytes = 40;

std::string_view trimmed(std::string_view s)
{
    const std::string_view blanks = " \t\r";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    text = text.substr(0, text.find('\x1a'));
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(trimmed(text.substr(0, end)));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

}  // namespace

std::string drop_quoted(std::string_view value)
{
    if (value.size() <= kShownBytes) return in_quotes(value);
    return in_quotes(value.substr(0, kShownBytes)) + "...";
}

DropText::DropText(std::string_view text, std::string name, int min_lines)
    : lines_(split_lines(text)), name_(std::move(name))
{
    const int have = count();
    if (have >= min_lines) return;
    const std::string told = have == 1 ? "1 line" : std::to_string(have) + " lines";
    refuse(have + 1, have == 0 ? "missing (the file is empty)"
                               : "missing (the file has " + told + ")");
}

std::string_view DropText::line(int n) const
{
    return n >= 1 && n <= count() ? lines_[n - 1] : std::string_view{};
}

void DropText::refuse(int n, const std::string &what) const
{
    if (!problem_) problem_ = name_ + " line " + std::to_string(n) + ": " + what;
}

long DropText::number(int n, const char *what, long min, long max) const
{
    const std::string_view text = line(n);
    if (text.empty()) {
        refuse(n, std::string("the ") + what + " is empty");
        return min;
    }
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::invalid_argument || end != text.data() + text.size()) {
        refuse(n, std::string("the ") + what + " " + drop_quoted(text) + " is not a number");
        return min;
    }
    if (ec == std::errc::result_out_of_range || value < min || value > max) {
        refuse(n, std::string("the ") + what + " " + drop_quoted(text) + " is out of range " +
                      std::to_string(min) + ".." + std::to_string(max));
        return min;
    }
    return static_cast<long>(value);
}

int DropText::com_port(int n) const
{
    std::string_view text = line(n);
    std::string_view digits = text.size() > 3 ? text.substr(3) : std::string_view{};
    if (digits.ends_with(':')) digits.remove_suffix(1);
    int port = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (!same_nocase(text.substr(0, 3), "COM") || ec != std::errc{} ||
        end != digits.data() + digits.size() || port < 0 || port > 255) {
        refuse(n, "the port " + drop_quoted(text) + " is not COM0: (local) to COM255:");
        return 0;
    }
    return port;
}

DropRead drop_parse(std::string_view text, const std::string &name, int min_lines,
                    DropFile (*parse)(const DropText &))
{
    const DropText file(text, name, min_lines);
    DropFile read = parse(file);
    if (file.problem()) return Failed{*file.problem()};
    return read;
}

bool same_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string drop_lines(const std::vector<std::string> &lines)
{
    std::string text;
    // A first value that starts like a byte-order mark gets one of its own,
    // so that a reader takes off only that.
    if (!lines.empty() && lines.front().starts_with(kBom)) text = kBom;
    for (const std::string &line : lines) {
        for (char c : line) {
            const auto u = static_cast<unsigned char>(c);
            text += u < 0x20 || u == 0x7F ? '?' : c;
        }
        text += "\r\n";
    }
    return text;
}

}  // namespace kelmo
