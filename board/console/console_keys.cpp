#include "board/console/console_keys.h"

namespace kelmo {
namespace {

constexpr char kEsc = '\x1b';

constexpr uint16_t scan(unsigned code) { return static_cast<uint16_t>(code << 8); }

constexpr uint16_t kF1 = scan(0x3B), kF2 = scan(0x3C), kF3 = scan(0x3D), kF4 = scan(0x3E),
                   kF5 = scan(0x3F), kF6 = scan(0x40), kF7 = scan(0x41), kF8 = scan(0x42),
                   kF9 = scan(0x43), kF10 = scan(0x44);
constexpr uint16_t kHome = scan(0x47), kUp = scan(0x48), kPgUp = scan(0x49),
                   kLeft = scan(0x4B), kRight = scan(0x4D), kEnd = scan(0x4F),
                   kDown = scan(0x50), kPgDn = scan(0x51), kShiftF1 = scan(0x54);

struct Sequence {
    std::string_view bytes;
    uint16_t key;
};

// CSI is Escape "[", SS3 is Escape "O" (cursor keys in application mode).
const Sequence kSequences[] = {
    {"\x1b[A", kUp},
    {"\x1b[B", kDown},
    {"\x1b[C", kRight},
    {"\x1b[D", kLeft},
    {"\x1bOA", kUp},
    {"\x1bOB", kDown},
    {"\x1bOC", kRight},
    {"\x1bOD", kLeft},
    {"\x1b[H", kHome},
    {"\x1b[1~", kHome},
    {"\x1b[7~", kHome},
    {"\x1bOH", kHome},
    {"\x1b[F", kEnd},
    {"\x1b[4~", kEnd},
    {"\x1b[8~", kEnd},
    {"\x1bOF", kEnd},
    {"\x1b[5~", kPgUp},
    {"\x1b[6~", kPgDn},
    {"\x1bOP", kF1},
    {"\x1bOQ", kF2},
    {"\x1bOR", kF3},
    {"\x1bOS", kF4},
    {"\x1b[11~", kF1},
    {"\x1b[12~", kF2},
    {"\x1b[13~", kF3},
    {"\x1b[14~", kF4},
    {"\x1b[15~", kF5},
    {"\x1b[17~", kF6},
    {"\x1b[18~", kF7},
    {"\x1b[19~", kF8},
    {"\x1b[20~", kF9},
    {"\x1b[21~", kF10},
    {"\x1b[[A", kF1},  // Linux console
    {"\x1b[[B", kF2},
    {"\x1b[[C", kF3},
    {"\x1b[[D", kF4},
    {"\x1b[[E", kF5},
    {"\x1b[1;2P", kShiftF1},
    {"\x1b[25~", kShiftF1},  // Linux console
};

struct AltLetter {
    char letter;
    unsigned scan;
};

// Escape and a letter: Alt held with it, as the PC keyboard's scan code.
const AltLetter kAltLetters[] = {
    {'q', 0x10}, {'w', 0x11}, {'e', 0x12}, {'r', 0x13}, {'t', 0x14},
    {'y', 0x15}, {'u', 0x16}, {'i', 0x17}, {'o', 0x18}, {'p', 0x19},
    {'a', 0x1E}, {'s', 0x1F}, {'d', 0x20}, {'f', 0x21}, {'g', 0x22},
    {'h', 0x23}, {'j', 0x24}, {'k', 0x25}, {'l', 0x26},
    {'z', 0x2C}, {'x', 0x2D}, {'c', 0x2E}, {'v', 0x2F}, {'b', 0x30},
    {'n', 0x31}, {'m', 0x32},
};

uint16_t alt_key(char c)
{
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const AltLetter &a : kAltLetters)
        if (a.letter == c) return scan(a.scan);
    return 0;
}

// seq is whole: its key, or 0 for one nobody decodes.
uint16_t key_of(std::string_view seq)
{
    if (seq.size() == 2) return alt_key(seq[1]);
    for (const Sequence &s : kSequences)
        if (s.bytes == seq) return s.key;
    return 0;
}

enum class Shape { unfinished, whole, broken };

// Where seq (Escape and at least one more byte) stands after its last byte.
// After CSI or SS3, bytes 0x20 to 0x3F (parameters, intermediates) go on
// and 0x40 to 0x7E end it; "[[" takes one byte more.  Only printable bytes
// belong to a sequence.
Shape shape_of(std::string_view seq)
{
    const auto last = static_cast<unsigned char>(seq.back());
    if (last < 0x20 || last > 0x7E) return Shape::broken;
    if (seq.size() == 2) return last == '[' || last == 'O' ? Shape::unfinished : Shape::whole;
    if (seq == "\x1b[[") return Shape::unfinished;
    return last >= 0x40 ? Shape::whole : Shape::unfinished;
}

}  // namespace

void ConsoleKeyDecoder::push(std::string_view bytes, std::vector<ConsoleKey> &out)
{
    for (char c : bytes) take(c, out);
}

void ConsoleKeyDecoder::idle(std::vector<ConsoleKey> &out)
{
    if (pending()) give_out_held(out);
}

void ConsoleKeyDecoder::take(char c, std::vector<ConsoleKey> &out)
{
    if (held_.empty()) {
        if (c == kEsc)
            held_ = c;
        else
            out.push_back({0, std::string(1, c)});
        return;
    }
    held_ += c;
    switch (shape_of(held_)) {
    case Shape::whole:
        out.push_back({key_of(held_), held_});
        held_.clear();
        break;
    case Shape::broken:
        held_.pop_back();
        give_out_held(out);
        take(c, out);
        break;
    case Shape::unfinished:
        if (held_.size() == kMaxConsoleSequence) {
            out.push_back({0, held_});
            held_.clear();
        }
        break;
    }
}

// Escape "O" is a whole Alt+O once nothing of an SS3 sequence follows it.
void ConsoleKeyDecoder::give_out_held(std::vector<ConsoleKey> &out)
{
    out.push_back({held_ == "\x1bO" ? alt_key('O') : uint16_t{0}, held_});
    held_.clear();
}

}  // namespace kelmo
