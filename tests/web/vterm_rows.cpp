// Renders a caller's UTF-8 bytes (standard input) on an 80x25 libvterm
// screen and prints its rows as JSON, for the browser test to compare with
// what the page's terminal shows: {"rows": [{"text", "fg", "bg"}, ...]},
// colours as palette indexes (-1 the default, bold shown bright).
#include <iostream>
#include <iterator>
#include <string>

#include "tests/support/vterm_screen.h"

namespace {

std::string json_text(const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c < 0x20) {
            const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

template <typename Colour>
std::string json_colours(const kelmo::test::VtermScreen &screen, int row, Colour colour)
{
    std::string out = "[";
    for (int column = 1; column <= screen.columns(); ++column) {
        const int index = (screen.*colour)(column, row).index;
        out += (column > 1 ? "," : "") + std::to_string(index < 0 ? -1 : index);
    }
    return out + "]";
}

}  // namespace

int main()
{
    using kelmo::test::VtermScreen;
    const std::string bytes{std::istreambuf_iterator<char>(std::cin), {}};
    VtermScreen screen(80, 25);
    screen.feed_utf8(bytes);
    std::cout << "{\"rows\": [\n";
    for (int row = 1; row <= screen.rows(); ++row) {
        std::cout << "{\"text\": " << json_text(screen.row_text(row))
                  << ", \"fg\": " << json_colours(screen, row, &VtermScreen::foreground)
                  << ", \"bg\": " << json_colours(screen, row, &VtermScreen::background) << "}"
                  << (row < screen.rows() ? ",\n" : "\n");
    }
    std::cout << "]}\n";
}
