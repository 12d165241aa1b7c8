#include "board/logon/line_editor.h"

#include <cstring>

namespace kelmo {
namespace {

constexpr char kBackspace = '\b';
constexpr char kDelete = '\x7f';

bool printable(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x7F) || byte >= 0x80;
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
    if (c == '\r' || c == '\n') {
        echo += "\r\n";
        return true;
    }
    if (c == kBackspace || c == kDelete) {
        if (!line_.empty()) {
            line_.pop_back();
            echo += "\b \b";
        }
    } else if (printable(c) && line_.size() < max_length_) {
        line_ += c;
        echo += mask_ != 0 ? mask_ : c;
    }
    return false;
}

void LineEditor::wipe()
{
    explicit_bzero(line_.data(), line_.size());
    line_.clear();
}

}  // namespace kelmo
