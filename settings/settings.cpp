/*
 * Moves settings between the host's INI calls and the plain structs the editor and the runner use.
 * Both loaders form their paths first and then read key by key, text straight into the struct and
 * numbers through a scratch buffer and settings_number. A caller's tags are kept as one line with
 * a digit at each even position, which read_choice_line parses and write_choice_line produces.
 */
#include "settings/settings.h"

#include <cstdio>
#include <cstring>

#include "host/host.h"

namespace {

const char *const kSLineKeys[kItems] = {"SLine1", "SLine2", "SLine3", "SLine4", "SLine5"};
const char *const kLineKeys[kItems] = {"Line1", "Line2", "Line3", "Line4", "Line5"};
const char *const kTagXKeys[kItems] = {"TagX1", "TagX2", "TagX3", "TagX4", "TagX5"};
const char *const kTagYKeys[kItems] = {"TagY1", "TagY2", "TagY3", "TagY4", "TagY5"};
const char *const kCurXKeys[kItems] = {"CurX1", "CurX2", "CurX3", "CurX4", "CurX5"};
const char *const kCurYKeys[kItems] = {"CurY1", "CurY2", "CurY3", "CurY4", "CurY5"};
const char *const kDoKeys[kItems] = {"Do1", "Do2", "Do3", "Do4", "Do5"};
const char *const kFunctKeys[kItems] = {"Funct1", "Funct2", "Funct3", "Funct4", "Funct5"};

void read_text(const char *path, const char *key, char field[kValueField])
{
    // The field starts empty, so if the host stores nothing, a text reads as "" and a number as 0.
    field[0] = '\0';
    host_read_ini(path, key, field, kValueSize);
}

// All numeric keys of a run share one scratch field.
int16_t read_number(const char *path, const char *key,
                    char scratch[kValueField])
{
    read_text(path, key, scratch);
    return settings_number(scratch);
}

bool is_blank(char c)
{
    // Unlike isspace, these comparisons also work for negative char values and do not depend on
    // the locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r';
}

}  // namespace

void settings_path(char path[kPathField], const char *file_name)
{
    // No separator is added between the two parts, and snprintf cuts the result at 299 characters.
    std::snprintf(path, kPathField, "%s%s", host_settings_dir(), file_name);
}

int16_t settings_number(const char *text)
{
    while (is_blank(*text)) ++text;
    int32_t sign = 1;
    if (*text == '-' || *text == '+') {
        if (*text == '-') sign = -1;
        ++text;
    }
    int32_t magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        magnitude = magnitude * 10 + (*text - '0');
        // Capping inside the loop keeps the next multiplication within 32 bits however many digits
        // follow. The cap is 32768, not 32767, so that "-32768" keeps its value; "40000" stops at
        // 32768 and becomes 32767 below.
        if (magnitude > 32768) magnitude = 32768;
    }
    int32_t value = sign * magnitude;
    if (value > 32767) value = 32767;
    return static_cast<int16_t>(value);
}

void read_choice_line(const char *path, const char *name, int16_t tags[kItems])
{
    char line[kValueField];
    line[0] = '\0';
    host_read_ini(path, name, line, kChoiceLineSize);
    int16_t length = static_cast<int16_t>(std::strlen(line));
    for (int16_t n = 0; n < kItems; ++n) {
        int16_t at = static_cast<int16_t>(2 * n);
        // "0,1,0,0,1" has length 9 and sets tags[1] and tags[4]. The length test gives 0 for items
        // a short line does not reach, and keeps the bytes after the terminator, which are not
        // initialised, from being read.
        tags[n] = (at < length && line[at] == '1') ? 1 : 0;
    }
}

void load_editor_settings(const char *name, EditorSettings *s,
                          int16_t tags[kItems])
{
    settings_path(s->kit_path, kKitFile);
    settings_path(s->choices_path, kChoicesFile);
    const char *kit = s->kit_path;
    char number[kValueField];
    for (int n = 0; n < kItems; ++n) read_text(kit, kSLineKeys[n], s->sline[n]);
    s->color = read_number(kit, "color", number);
    s->lx = read_number(kit, "Lx", number);
    s->ly = read_number(kit, "Ly", number);
    for (int n = 0; n < kItems; ++n) read_text(kit, kLineKeys[n], s->line[n]);
    s->col_tag = read_number(kit, "ColTag", number);
    s->col_not_tag = read_number(kit, "ColNotTag", number);
    for (int n = 0; n < kItems; ++n) s->tag_x[n] = read_number(kit, kTagXKeys[n], number);
    for (int n = 0; n < kItems; ++n) s->tag_y[n] = read_number(kit, kTagYKeys[n], number);
    read_text(kit, "TagChar", s->tag_char);
    s->tag_color = read_number(kit, "TagColor", number);
    read_choice_line(s->choices_path, name, tags);
    s->delay = read_number(kit, "Delay", number);
    for (int n = 0; n < kItems; ++n) s->cur_x[n] = read_number(kit, kCurXKeys[n], number);
    for (int n = 0; n < kItems; ++n) s->cur_y[n] = read_number(kit, kCurYKeys[n], number);
}

void load_runner_settings(const char *name, int16_t tags[kItems],
                          RunnerSettings *s)
{
    settings_path(s->choices_path, kChoicesFile);
    settings_path(s->kit_path, kKitFile);
    read_choice_line(s->choices_path, name, tags);
    for (int n = 0; n < kItems; ++n) read_text(s->kit_path, kDoKeys[n], s->do_text[n]);
    char number[kValueField];
    for (int n = 0; n < kItems; ++n)
        s->funct[n] = read_number(s->kit_path, kFunctKeys[n], number);
}

void write_choice_line(const char *path, const char *name,
                       const int16_t tags[kItems])
{
    char line[kValueField];
    // The reader looks at fixed positions, so each tag must print as one digit: a 10 in tags[0]
    // would shift all that follows.
    std::snprintf(line, sizeof line, "%d,%d,%d,%d,%d", tags[0], tags[1],
                  tags[2], tags[3], tags[4]);
    host_write_ini(path, name, line);
}
