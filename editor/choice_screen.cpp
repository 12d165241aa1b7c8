#include "editor/choice_screen.h"

#include "host/user_record.h"
#include "kit/keys.h"
#include "kit/startup.h"
#include "kit/terminal_output.h"
#include "kit/wipe.h"

namespace {

enum Action : int16_t { PREVIOUS_ITEM, NEXT_ITEM, TOGGLE_TAG, STORE_AND_LEAVE, ESCAPE_WAIT };

struct KeyAction {
    KeyCode key;
    Action action;
};

// Walked in order; a key found nowhere is ignored.  Only upper-case letters
// count: they are the final letters of the cursor-key sequences.
const KeyAction kKeyActions[] = {
    {KEY_UP, PREVIOUS_ITEM},   {KEY_LEFT, PREVIOUS_ITEM},  {'8', PREVIOUS_ITEM},
    {'4', PREVIOUS_ITEM},      {'A', PREVIOUS_ITEM},       {'D', PREVIOUS_ITEM},
    {KEY_DOWN, NEXT_ITEM},     {KEY_RIGHT, NEXT_ITEM},     {'2', NEXT_ITEM},
    {'6', NEXT_ITEM},          {'B', NEXT_ITEM},           {'C', NEXT_ITEM},
    {' ', TOGGLE_TAG},         {0x0D, STORE_AND_LEAVE},    {0x1B, ESCAPE_WAIT},
};

constexpr int16_t kEscapeAttempts = 46;
constexpr int16_t kEscapePauseMs = 5;

struct ScreenState {
    int16_t current_item;
    int16_t tag_flags[kItems];
    int16_t status_turn;
    int16_t first_pass;
    KeyCode key;
};

bool key_is(KeyCode key, Action action)
{
    for (const KeyAction &row : kKeyActions)
        if (row.key == key) return row.action == action;
    return false;
}

KeyCode widened(char c) { return static_cast<KeyCode>(static_cast<signed char>(c)); }

// "Delay" below 1 works as 1, so every pass reads a key and no key is
// handled twice.
void idle_phase(const EditorSettings *settings, ScreenState *s)
{
    int16_t steps = settings->delay < 1 ? 1 : settings->delay;
    for (int16_t step = 0; step < steps; ++step) {
        if (s->first_pass == 1) {
            s->first_pass = 0;
            return;
        }
        s->key = read_key();
        if (s->key != 0) return;
        host_delay(1);
    }
}

// After a lone Escape, looks for the "[" of a cursor key whose bytes came
// apart.  Both polls of an attempt are tested: a "[" caught by the first
// one would otherwise be lost, and the arrow taken for Escape.
void escape_wait(ScreenState *s)
{
    for (int16_t attempt = 0; attempt < kEscapeAttempts; ++attempt) {
        s->key = widened(host_poll_key());
        if (s->key == '[') return;
        host_delay(kEscapePauseMs);
        s->key = widened(host_poll_key());
        if (s->key == '[') return;
    }
    random_wipe();
    host_exit();
}

void toggle_tag(const EditorSettings *settings, ScreenState *s)
{
    int16_t item = s->current_item;
    s->tag_flags[item] = s->tag_flags[item] == 1 ? 0 : 1;
    paint_tag_mark(settings, static_cast<int16_t>(item + 1), s->tag_flags[item]);
}

// One pass of the key loop; true when it handled Enter.
bool key_pass(const EditorSettings *settings, ScreenState *s)
{
    idle_phase(settings, s);
    if (s->key == 0x1B) escape_wait(s);
    if (key_is(s->key, PREVIOUS_ITEM)) {
        if (s->current_item != 0) --s->current_item;
        paint_items(settings, s->current_item);
    }
    if (key_is(s->key, NEXT_ITEM)) {
        if (s->current_item != kItems - 1) ++s->current_item;
        paint_items(settings, s->current_item);
    }
    if (key_is(s->key, TOGGLE_TAG)) toggle_tag(settings, s);
    advance_status_line(settings, &s->status_turn);
    return key_is(s->key, STORE_AND_LEAVE);
}

}  // namespace

void paint_items(const EditorSettings *settings, int16_t current_item)
{
    for (int16_t n = 0; n < kItems; ++n) {
        set_colour(n == current_item ? settings->col_tag : settings->col_not_tag);
        ansi_goto_xy(settings->cur_x[n], settings->cur_y[n]);
        host_print("%s", settings->line[n]);
    }
}

void paint_tag_mark(const EditorSettings *settings, int16_t item, int16_t shown)
{
    host_goto_xy(settings->tag_x[item - 1], settings->tag_y[item - 1]);
    set_colour(shown ? settings->tag_color : 0);
    host_print("%s", settings->tag_char);
}

void advance_status_line(const EditorSettings *settings, int16_t *status_turn)
{
    set_colour(settings->color);
    host_goto_xy(settings->lx, settings->ly);
    host_print("%s", settings->sline[*status_turn]);
    *status_turn = static_cast<int16_t>(*status_turn == kItems - 1 ? 0 : *status_turn + 1);
}

void run_choice_screen()
{
    EditorSettings settings;
    int16_t stored[kItems];
    ScreenState s = {0, {0, 0, 0, 0, 0}, 0, 1, 0};
    const char *name = kelmo::user_record_name(host_user_record());
    load_editor_settings(name, &settings, stored);
    module_start();
    show_screen_file("KELMO.ANS");
    for (int16_t n = 0; n < kItems; ++n) {
        if (stored[n] != 1) continue;
        s.tag_flags[n] = 1;
        paint_tag_mark(&settings, static_cast<int16_t>(n + 1), 1);
    }
    paint_items(&settings, s.current_item);
    while (!key_pass(&settings, &s)) {
    }
    random_wipe();
    write_choice_line(settings.choices_path, name, s.tag_flags);
}
