#include "board/doors/door_command.h"

#include <optional>

namespace kelmo {
namespace {

struct Placeholder {
    char letter;
    std::string DoorPlaceholders::*value;
};

constexpr Placeholder kPlaceholders[] = {
    {'f', &DoorPlaceholders::drop_file}, {'d', &DoorPlaceholders::drop_dir},
    {'n', &DoorPlaceholders::node},      {'u', &DoorPlaceholders::user},
    {'r', &DoorPlaceholders::real_name}, {'t', &DoorPlaceholders::minutes},
};

const std::string *placeholder(char letter, const DoorPlaceholders &values)
{
    for (const Placeholder &p : kPlaceholders)
        if (p.letter == letter) return &(values.*p.value);
    return nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Bytes a backslash escapes inside double quotes, as a shell has it.
bool escapes_in_double(char c) { return c == '"' || c == '\\' || c == '$' || c == '`'; }

class Splitter {
public:
    Splitter(std::string_view command, const DoorPlaceholders &values)
        : text_(command), values_(values) {}

    DoorWords run()
    {
        while (at_ < text_.size()) {
            if (auto problem = step()) return *problem;
        }
        if (quote_ != 0) return std::string("a quote (") + quote_ + ") is not closed";
        end_word();
        if (words_.empty()) return std::string("no program is named");
        return words_;
    }

private:
    std::optional<std::string> step()
    {
        const char c = text_[at_++];
        if (c == '%') return expand();
        if (quote_ == '\'') {
            if (c == '\'') quote_ = 0;
            else word_ += c;
        } else if (quote_ == '"') {
            if (c == '"') quote_ = 0;
            else if (c == '\\' && at_ < text_.size() && escapes_in_double(text_[at_])) word_ += text_[at_++];
            else word_ += c;
        } else if (is_blank(c)) {
            end_word();
        } else if (c == '\'' || c == '"') {
            quote_ = c;
            in_word_ = true;
        } else if (c == '\\') {
            if (at_ == text_.size()) return "a backslash ends the command";
            word_ += text_[at_++];
            in_word_ = true;
        } else {
            word_ += c;
            in_word_ = true;
        }
        return std::nullopt;
    }

    std::optional<std::string> expand()
    {
        in_word_ = true;
        if (at_ == text_.size()) return "a % ends the command (write %% for a %)";
        const char letter = text_[at_++];
        if (letter == '%') {
            word_ += '%';
        } else if (const std::string *value = placeholder(letter, values_)) {
            word_ += *value;
        } else {
            return std::string("%") + letter + " stands for nothing (%f %d %n %u %r %t %% do)";
        }
        return std::nullopt;
    }

    void end_word()
    {
        if (in_word_) words_.push_back(std::move(word_));
        word_.clear();
        in_word_ = false;
    }

    std::string_view text_;
    const DoorPlaceholders &values_;
    size_t at_ = 0;
    char quote_ = 0;
    bool in_word_ = false;
    std::string word_;
    std::vector<std::string> words_;
};

}  // namespace

DoorWords split_door_command(std::string_view command, const DoorPlaceholders &values)
{
    return Splitter(command, values).run();
}

}  // namespace kelmo
