// The lines of a drop file as its formats read and write them: one value
// a line, numbered from 1, with messages that name the file and the line.
// A format's parser notes what it refuses and reads on; the first refusal
// is what drop_parse gives back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "board/drop_files/drop_file.h"
#include "board/problem.h"

namespace kelmo {

class DropText {
public:
    // Lines end in LF or CR LF; a UTF-8 byte-order mark, blanks around
    // values and anything after an end-of-file mark (0x1A) are ignored.  A
    // file of fewer than min_lines lines is refused, naming the first
    // missing one (past the end every line reads as empty).
    DropText(std::string_view text, std::string name, int min_lines);

    int count() const { return static_cast<int>(lines_.size()); }
    // Line n, or empty past the end of the file.
    std::string_view line(int n) const;
    DropName name_at(int n) const { return {std::string(line(n)), n}; }
    const std::string &file() const { return name_; }

    // Notes that line n is refused for what, unless a refusal came before.
    void refuse(int n, const std::string &what) const;
    // The first refusal, "NAME line N: WHAT"; nullopt while there is none.
    const Problem &problem() const { return problem_; }
    // A whole decimal number from min to max; what names it in messages.
    // min when refused.
    long number(int n, const char *what, long min, long max) const;
    // A serial port as "COMn" or "COMn:" (any case): n, 0 meaning local;
    // 0 when refused.
    int com_port(int n) const;

private:
    std::vector<std::string_view> lines_;
    std::string name_;
    mutable Problem problem_;
};

// A value as messages show it: in_quotes, cut after 40 bytes.
std::string drop_quoted(std::string_view value);

// Runs parse over text: what it read, or the first refusal.
DropRead drop_parse(std::string_view text, const std::string &name, int min_lines,
                    DropFile (*parse)(const DropText &));

// a and b are the same without regard to ASCII case.
bool same_nocase(std::string_view a, std::string_view b);

// lines joined with CR LF ends, each made one line of printable text
// (control bytes become '?').
std::string drop_lines(const std::vector<std::string> &lines);

}  // namespace kelmo
