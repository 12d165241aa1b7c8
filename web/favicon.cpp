// kelmo_favicon FILE: writes the page's icon, the choice screen in
// miniature drawn in the PC's sixteen colours, as a 16-colour .ico with a
// 16x16 and a 32x32 picture.  Run by the build.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The PC palette by colour number, as red, green, blue.
constexpr uint8_t kPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// One colour number (hex digit) per pixel, top row first: a light cyan
// frame round a blue screen, items in light grey, the second under the
// yellow bar, tag marks in light green, the status line in white below.
constexpr const char *kPicture[16] = {
    "0000000000000000",
    "0bbbbbbbbbbbbbb0",
    "0b111111111111b0",
    "0b1a1777777711b0",
    "0b111111111111b0",
    "0b1a1eeeeeeee1b0",
    "0b111111111111b0",
    "0b111777771111b0",
    "0b111111111111b0",
    "0b1a1777777711b0",
    "0b111111111111b0",
    "0b111777777111b0",
    "0b111111111111b0",
    "0b1ffffffffff1b0",
    "0bbbbbbbbbbbbbb0",
    "0000000000000000",
};

int colour_at(int x, int y)
{
    const char c = kPicture[y][x];
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

void put16(std::string &out, unsigned v)
{
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string &out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One picture scaled to size x size: BITMAPINFOHEADER, palette, 4-bit
// pixels bottom row first, then an all-opaque mask.
std::string bitmap(int size)
{
    const int scale = size / 16;
    const int pixel_row = size / 2, mask_row = ((size + 31) / 32) * 4;
    std::string out;
    put32(out, 40);
    put32(out, static_cast<uint32_t>(size));
    put32(out, static_cast<uint32_t>(size * 2));  // the pixels and the mask
    put16(out, 1);
    put16(out, 4);
    put32(out, 0);
    put32(out, static_cast<uint32_t>((pixel_row + mask_row) * size));
    put32(out, 0);
    put32(out, 0);
    put32(out, 16);
    put32(out, 0);
    for (const auto &rgb : kPalette) {
        out += static_cast<char>(rgb[2]);
        out += static_cast<char>(rgb[1]);
        out += static_cast<char>(rgb[0]);
        out += '\0';
    }
    for (int y = size - 1; y >= 0; --y)
        for (int x = 0; x < size; x += 2)
            out += static_cast<char>(colour_at(x / scale, y / scale) << 4 |
                                     colour_at((x + 1) / scale, y / scale));
    out.append(static_cast<size_t>(mask_row * size), '\0');
    return out;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: kelmo_favicon FILE\n", stderr);
        return 2;
    }
    const std::vector<int> sizes = {16, 32};
    std::vector<std::string> pictures;
    for (int size : sizes) pictures.push_back(bitmap(size));
    std::string ico;
    put16(ico, 0);
    put16(ico, 1);  // an icon
    put16(ico, static_cast<unsigned>(sizes.size()));
    uint32_t offset = static_cast<uint32_t>(6 + 16 * sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        ico += static_cast<char>(sizes[i]);
        ico += static_cast<char>(sizes[i]);
        ico += static_cast<char>(16);  // colours
        ico += '\0';
        put16(ico, 1);
        put16(ico, 4);
        put32(ico, static_cast<uint32_t>(pictures[i].size()));
        put32(ico, offset);
        offset += static_cast<uint32_t>(pictures[i].size());
    }
    for (const std::string &p : pictures) ico += p;
    std::ofstream file(argv[1], std::ios::binary);
    file << ico;
    if (!file.flush()) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
