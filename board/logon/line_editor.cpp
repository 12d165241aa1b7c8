#include "board/logon/line_editor.h"

#include <cstring>

namespace kelmo {
namespace {

constexpr char kBackspace = '\b';
constexpr char kDelete = '\x7f';

bool printable(char32_t code)
{
    return code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F) && code != Utf8Decoder::kNotUtf8;
}

// The bytes of the last character of line.
size_t last_character(const std::string &line)
{
    size_t n = 1;
    while (n < line.size() && (static_cast<unsigned char>(line[line.size() - n]) & 0xC0) == 0x80) ++n;
    return n;
}

}  // namespace

LineEditor::LineEditor(std::size_t max_length, char mask)
    : max_length_(max_length), mask_(mask) {}

void LineEditor::begin(std::size_t max_length, char mask)
{
    max_length_ = max_length;
    mask_ = mask;
    line_.clear();
    done_ = false;
    decoder_ = Utf8Decoder();
}

bool LineEditor::push(std::string_view bytes, std::string &echo, std::size_t &consumed)
{
    consumed = 0;
    while (!done_ && consumed < bytes.size()) done_ = take(bytes[consumed++], echo);
    // The LF of a CR LF that arrived together goes with the line it ends.
    if (done_ && after_cr_ && consumed < bytes.size() && bytes[consumed] == '\n') {
        after_cr_ = false;
        ++consumed;
    }
    return done_;
}

bool LineEditor::take(char c, std::string &echo)
{
    const bool swallow = after_cr_ && c == '\n';
    after_cr_ = c == '\r';
    if (swallow) return false;
    char32_t codes[2];
    const int n = decoder_.push(static_cast<unsigned char>(c), codes);
    for (int i = 0; i < n; ++i) {
        if (codes[i] == '\r' || codes[i] == '\n') {
            echo += "\r\n";
            return true;
        }
        type(codes[i], echo);
    }
    return false;
}

void LineEditor::type(char32_t code, std::string &echo)
{
    if (code == static_cast<unsigned char>(kBackspace) || code == static_cast<unsigned char>(kDelete)) {
        if (!line_.empty()) {
            line_.resize(line_.size() - last_character(line_));
            echo += "\b \b";
        }
        return;
    }
    if (!printable(code)) return;
    std::string utf8;
    append_utf8(utf8, code);
    if (line_.size() + utf8.size() > max_length_) return;
    line_ += utf8;
    echo += mask_ != 0 ? std::string(1, mask_) : Utf8ToCp437().push(utf8);
}

void LineEditor::wipe()
{
    explicit_bzero(line_.data(), line_.size());
    line_.clear();
}

}  // namespace kelmo
