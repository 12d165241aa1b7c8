// The two settings files both modules share: "ZUL!KIT.INI", the sysop's
// kit settings, and "KELMO!.INI", one choice line per caller.  Every read
// and write goes through the host; a missing file or key reads as "".
#pragma once

#include <cstdint>

inline constexpr int kValueField = 100;    // a value and its terminator
inline constexpr int kPathField = 300;     // a full path and its terminator
inline constexpr int16_t kValueSize = 99;  // size argument for kit keys
inline constexpr int16_t kChoiceLineSize = 11;
inline constexpr int kItems = 5;

inline constexpr const char *kKitFile = "ZUL!KIT.INI";
inline constexpr const char *kChoicesFile = "KELMO!.INI";

// What a kit key holds.
enum class KitValue { text, number, colour };

// A kit key the modules read; a numbered row stands for its keys 1 to 5
// ("SLine" for "SLine1" to "SLine5").
struct KitKey {
    const char *name;
    bool numbered;
    KitValue value;
};

// Every kit key, in the order the editor and then the runner read them.
inline constexpr KitKey kKitKeys[] = {
    {"SLine", true, KitValue::text},
    {"color", false, KitValue::colour},
    {"Lx", false, KitValue::number},
    {"Ly", false, KitValue::number},
    {"Line", true, KitValue::text},
    {"ColTag", false, KitValue::colour},
    {"ColNotTag", false, KitValue::colour},
    {"TagX", true, KitValue::number},
    {"TagY", true, KitValue::number},
    {"TagChar", false, KitValue::text},
    {"TagColor", false, KitValue::colour},
    {"Delay", false, KitValue::number},
    {"CurX", true, KitValue::number},
    {"CurY", true, KitValue::number},
    {"Do", true, KitValue::text},
    {"Funct", true, KitValue::number},
};

struct EditorSettings {
    char kit_path[kPathField];
    char choices_path[kPathField];
    char sline[kItems][kValueField];
    int16_t color;
    int16_t lx;
    int16_t ly;
    char line[kItems][kValueField];
    int16_t col_tag;
    int16_t col_not_tag;
    int16_t tag_x[kItems];
    int16_t tag_y[kItems];
    char tag_char[kValueField];
    int16_t tag_color;
    int16_t delay;
    int16_t cur_x[kItems];
    int16_t cur_y[kItems];
};

struct RunnerSettings {
    char choices_path[kPathField];
    char kit_path[kPathField];
    char do_text[kItems][kValueField];
    int16_t funct[kItems];
};

// path = the host's settings directory text followed directly by file_name.
void settings_path(char path[kPathField], const char *file_name);

// A number as by atoi: leading blanks, an optional sign, the digits up to
// the first other character; "" or no digits gives 0.  Values beyond the
// 16-bit range are clamped to -32768 or 32767.
int16_t settings_number(const char *text);

// Reads the choice line of name from path: tags[n] is 1 when position 2n
// of the stored text holds "1", else 0.
void read_choice_line(const char *path, const char *name, int16_t tags[kItems]);

// Forms the kit path, then the choices path, and reads every editor key in
// its fixed order, the caller's choice line between "TagColor" and "Delay".
void load_editor_settings(const char *name, EditorSettings *settings,
                          int16_t tags[kItems]);

// Forms the choices path, then the kit path; reads the caller's choice line,
// then "Do1" to "Do5", then "Funct1" to "Funct5".
void load_runner_settings(const char *name, int16_t tags[kItems],
                          RunnerSettings *settings);

// Stores tags as "%d,%d,%d,%d,%d" under name in the choices file at path.
void write_choice_line(const char *path, const char *name,
                       const int16_t tags[kItems]);
