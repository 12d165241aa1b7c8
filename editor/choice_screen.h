// KELMO: the choice screen.  Five items painted over "KELMO.ANS"; the
// caller moves a highlight bar, tags items with Space and stores the tags
// with Enter, while a status line cycles through five texts.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "settings/settings.h"

// The main routine of the module.  Ends by returning after Enter stored the
// tags, or through host_exit for a refused caller or a lone Escape.
void run_choice_screen();

// All five item texts, the one at current_item (0 to 4) in "ColTag", the
// others in "ColNotTag"; nothing is cleared first.
void paint_items(const EditorSettings *settings, int16_t current_item);

// The tag mark of item (1 to 5): "TagChar" in "TagColor" when shown, in
// colour 0 when hidden.
void paint_tag_mark(const EditorSettings *settings, int16_t item, int16_t shown);

// Paints the status text after the one painted last, and moves
// status_turn on (0 to 4, around).  An empty text is painted as nothing.
void advance_status_line(const EditorSettings *settings, int16_t *status_turn);
