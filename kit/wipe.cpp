/*
 * Clears the caller's screen with one of four timed effects. random_wipe blackens the background,
 * lets the clock's seconds decide how far to advance the number generator, and looks up the last
 * draw's remainder in the effect table. The effects print through the host and pause after each
 * step.
 */
#include "kit/wipe.h"

#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "host/host.h"
#include "kit/terminal_output.h"

namespace {

constexpr int16_t kRows = 24;
constexpr int16_t kSweepFirstColumn = 80;
constexpr int32_t kRowPause = 70;
constexpr int32_t kColumnPause = 22;

int16_t local_seconds()
{
    std::time_t now = std::time(nullptr);
    const std::tm *local = std::localtime(&now);
    // A failed conversion counts as second 0, so random_wipe then runs effect 0.
    return local == nullptr ? 0 : static_cast<int16_t>(local->tm_sec);
}

int generator_draw() { return std::rand(); }

void clear_row(int16_t row)
{
    ansi_goto_xy(1, row);
    host_clear_eol();
    host_delay(kRowPause);
}

void rows_down()
{
    for (int16_t row = 1; row <= kRows; ++row) clear_row(row);
}

void rows_up()
{
    for (int16_t row = kRows; row >= 1; --row) clear_row(row);
}

void scroll_away()
{
    ansi_goto_xy(1, kRows);
    for (int16_t step = 0; step < kRows; ++step) {
        host_print("\n");
        host_delay(kRowPause);
    }
}

void columns_right_to_left()
{
    for (int16_t column = kSweepFirstColumn; column >= 0; --column) {
        clear_column(column);
        host_delay(kColumnPause);
    }
}

struct Effect {
    int16_t number;
    void (*run)();
};

const Effect kEffects[] = {
    {0, rows_down},
    {1, rows_up},
    {2, scroll_away},
    {3, columns_right_to_left},
};

}  // namespace

int16_t (*wipe_time)() = local_seconds;
int (*wipe_draw)() = generator_draw;

void random_wipe()
{
    int16_t seconds = wipe_time();
    set_background(0);
    // A seconds field of 0 draws nothing: the effect is then 0, rows top
    // to bottom.
    int drawn = 0;
    // Unless something seeds rand, its sequence is the same in each process, so the second is what
    // varies the effect: at second 3 the third draw counts, and a draw of 7 gives 7 % 4 = 3.
    for (int16_t n = 0; n < seconds; ++n) drawn = wipe_draw();
    int16_t number = static_cast<int16_t>(drawn % 4);
    for (size_t n = 0; n < std::size(kEffects); ++n) {
        if (kEffects[n].number == number) {
            kEffects[n].run();
            return;
        }
    }
}
