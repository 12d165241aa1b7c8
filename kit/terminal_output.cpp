/*
 * Turns colour indexes and cursor places into terminal sequences and prints them through the host.
 * The two colour setters share one table search, which prints nothing when no row matches. Cursor
 * moves come in two kinds: a bounded one that formats its own sequence, and the column sweep,
 * which leaves the placing to the host.
 */
#include "kit/terminal_output.h"

#include <cstddef>
#include <cstdio>
#include <iterator>

#include "host/host.h"

namespace {

struct ColourText {
    ColourIndex colour;
    const char *text;
};

// The PC order has blue as bit 0 and red as bit 2, ANSI the reverse, so index 1 gives 34 and index
// 4 gives 31.
const ColourText kForegrounds[] = {
    {0, "\x1b[0;30m"},  {1, "\x1b[0;34m"},  {2, "\x1b[0;32m"},
    {3, "\x1b[0;36m"},  {4, "\x1b[0;31m"},  {5, "\x1b[0;35m"},
    {6, "\x1b[0;33m"},  {7, "\x1b[0;37m"},  {8, "\x1b[1;30m"},
    {9, "\x1b[1;34m"},  {10, "\x1b[1;32m"}, {11, "\x1b[1;36m"},
    {12, "\x1b[1;31m"}, {13, "\x1b[1;35m"}, {14, "\x1b[1;33m"},
    {15, "\x1b[1;37m"},
};

const ColourText kBackgrounds[] = {
    {0, "\x1b[40m"}, {1, "\x1b[44m"}, {2, "\x1b[42m"}, {3, "\x1b[46m"},
    {4, "\x1b[41m"}, {5, "\x1b[45m"}, {6, "\x1b[43m"}, {7, "\x1b[47m"},
};

constexpr int16_t kLastAnsiColumn = 79;
constexpr int16_t kLastAnsiRow = 24;
constexpr int16_t kSweptRows = 23;

void send_colour(const ColourText *table, size_t rows, ColourIndex colour)
{
    for (size_t n = 0; n < rows; ++n) {
        if (table[n].colour == colour) {
            host_print("%s", table[n].text);
            return;
        }
    }
}

}  // namespace

void set_colour(ColourIndex colour)
{
    send_colour(kForegrounds, std::size(kForegrounds), colour);
}

void set_background(ColourIndex colour)
{
    send_colour(kBackgrounds, std::size(kBackgrounds), colour);
}

void ansi_goto_xy(int16_t column, int16_t row)
{
    if (column > kLastAnsiColumn || row > kLastAnsiRow) return;
    char sequence[80];
    std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row, column);
    host_print("%s", sequence);
}

void clear_column(int16_t column)
{
    for (int16_t row = 1; row <= kSweptRows; ++row) {
        host_goto_xy(column, row);
        host_print(" ");
    }
}
