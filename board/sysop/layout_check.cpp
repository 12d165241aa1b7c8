#include "board/sysop/layout_check.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>

#include "board/ini_store.h"
#include "board/doors/door_spec.h"
#include "board/menu_functions.h"
#include "board/module_loader.h"
#include "board/quoted.h"
#include "board/screen_files.h"
#include "board/sysop/screen_height.h"
#include "settings/settings.h"

namespace kelmo {
namespace {

namespace fs = std::filesystem;
using Problems = std::vector<std::string>;

// ansi_goto_xy reaches no further; beyond, a text follows the cursor.
constexpr int kLastPlaceColumn = 79;
constexpr int kLastPlaceRow = 24;
constexpr int kLastColumn = 80;
constexpr int kScreenRows = 24;
constexpr int kLastColour = 15;
constexpr const char *kChoiceScreen = "KELMO.ANS";

using Kind = KitValue;

std::string key(const char *name, int n) { return name + std::to_string(n); }

// Calls visit(key, kind) for every key, in table order.
template <typename Visit>
void for_each_key(Visit visit)
{
    for (const KitKey &row : kKitKeys) {
        if (!row.numbered) visit(std::string(row.name), row.value);
        for (int n = 1; row.numbered && n <= kItems; ++n) visit(key(row.name, n), row.value);
    }
}

// The kit's values as the modules receive them: cut to the size they read,
// numbers converted as they convert them.  A missing key reads as "".
class Kit {
public:
    explicit Kit(const fs::path &file)
    {
        for_each_key([&](const std::string &k, Kind) {
            if (auto value = ini_find(file.string(), k))
                values_.emplace(k, value->value.substr(0, kValueSize));
        });
    }

    bool has(const std::string &k) const { return values_.contains(k); }
    std::string text(const std::string &k) const
    {
        auto found = values_.find(k);
        return found == values_.end() ? "" : found->second;
    }
    int number(const std::string &k) const { return settings_number(text(k).c_str()); }

private:
    std::map<std::string, std::string> values_;
};

void report(Problems &out, const std::string &what)
{
    out.push_back(std::string(kKitFile) + ": " + what);
}


std::string setting(const std::string &k, int value) { return k + "=" + std::to_string(value); }

// Blanks around it allowed, nothing the conversion would drop or clamp.
bool is_plain_number(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
    int value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && value >= INT16_MIN && value <= INT16_MAX;
}

void check_missing(const Kit &kit, Problems &out)
{
    for_each_key([&](const std::string &k, Kind kind) {
        if (!kit.has(k))
            report(out, k + " is missing; the modules read it as " +
                            (kind == Kind::text ? "an empty text" : "0"));
    });
}

void check_numbers(const Kit &kit, Problems &out)
{
    for_each_key([&](const std::string &k, Kind kind) {
        if (kind == Kind::text || !kit.has(k) || is_plain_number(kit.text(k))) return;
        const std::string read_as = " is read as " + std::to_string(kit.number(k));
        if (kit.text(k).find_first_not_of(" \t") == std::string::npos)
            report(out, k + " is empty and" + read_as);
        else
            report(out, k + "=" + kit.text(k) + read_as +
                            "; write a whole number from -32768 to 32767");
    });
}

// Something the choice screen paints at a place of its own.
struct Painted {
    std::string name;      // "Line2 at CurX2/CurY2"
    std::string text_key;  // the key holding what is painted
    std::string x_key, y_key;
    int column, row, width;
    bool follows_cursor;  // placed with ansi_goto_xy
    bool in_place() const
    {
        return column >= 1 && column <= kLastPlaceColumn && row >= 1 && row <= kLastPlaceRow;
    }
};

// Only what paints something: a present, non-empty text at a present place.
void add_painted(std::vector<Painted> &out, const Kit &kit, const std::string &name,
                 const std::string &text_key, const std::string &x_key, const std::string &y_key,
                 bool follows_cursor)
{
    if (!kit.has(text_key) || kit.text(text_key).empty() || !kit.has(x_key) || !kit.has(y_key))
        return;
    out.push_back({name, text_key, x_key, y_key, kit.number(x_key), kit.number(y_key),
                   static_cast<int>(kit.text(text_key).size()), follows_cursor});
}

// The first of the longest present status texts.
std::string longest_status_text(const Kit &kit)
{
    std::string longest = key("SLine", 1);
    for (int n = 2; n <= kItems; ++n)
        if (kit.text(key("SLine", n)).size() > kit.text(longest).size()) longest = key("SLine", n);
    return longest;
}

std::vector<Painted> painted_things(const Kit &kit)
{
    std::vector<Painted> out;
    for (int n = 1; n <= kItems; ++n) {
        const std::string x = key("CurX", n), y = key("CurY", n);
        add_painted(out, kit, key("Line", n) + " at " + x + "/" + y, key("Line", n), x, y, true);
    }
    for (int n = 1; n <= kItems; ++n) {
        const std::string x = key("TagX", n), y = key("TagY", n);
        add_painted(out, kit, "the tag mark at " + x + "/" + y, "TagChar", x, y, false);
    }
    add_painted(out, kit, "the status line at Lx/Ly", longest_status_text(kit), "Lx", "Ly", false);
    return out;
}

void check_place(const Painted &p, const std::string &k, int value, int last,
                 const char *what, Problems &out)
{
    if (value >= 1 && value <= last) return;
    std::string problem = setting(k, value) + " is outside " + what + " 1 to " + std::to_string(last);
    if (p.follows_cursor && value > last)
        problem += "; " + p.text_key + " would be painted wherever the cursor happens to stand";
    report(out, problem);
}

void check_places(const std::vector<Painted> &painted, Problems &out)
{
    for (const Painted &p : painted) {
        check_place(p, p.x_key, p.column, kLastPlaceColumn, "columns", out);
        check_place(p, p.y_key, p.row, kLastPlaceRow, "rows", out);
    }
}

void check_widths(const std::vector<Painted> &painted, Problems &out)
{
    for (const Painted &p : painted) {
        const int end = p.column + p.width - 1;
        if (!p.in_place() || end <= kLastColumn) continue;
        report(out, p.text_key + " at " + setting(p.x_key, p.column) + " is " +
                        std::to_string(p.width) + " characters long and runs to column " +
                        std::to_string(end) + ", past the last column, " +
                        std::to_string(kLastColumn));
    }
}

void check_overlaps(const std::vector<Painted> &painted, Problems &out)
{
    for (size_t i = 0; i < painted.size(); ++i) {
        for (size_t j = i + 1; j < painted.size(); ++j) {
            const Painted &a = painted[i], &b = painted[j];
            if (!a.in_place() || !b.in_place() || a.row != b.row) continue;
            const int first = std::max(a.column, b.column);
            const int last = std::min(a.column + a.width, b.column + b.width) - 1;
            if (first > last) continue;
            report(out, a.name + " and " + b.name + " overlap on row " + std::to_string(a.row) +
                            ", columns " + std::to_string(first) + " to " + std::to_string(last));
        }
    }
}

// The place is not cleared between texts: a shorter one leaves the end of
// a longer one showing.  An empty text paints nothing and is passed over.
void check_status_lengths(const Kit &kit, Problems &out)
{
    const std::string longest = longest_status_text(kit);
    const size_t width = kit.text(longest).size();
    for (int n = 1; n <= kItems; ++n) {
        const std::string k = key("SLine", n);
        const size_t length = kit.text(k).size();
        if (length == 0 || length == width) continue;
        report(out, k + " is " + std::to_string(length) + " characters, shorter than " +
                        longest + " (" + std::to_string(width) + "): pad " + k + " with " +
                        std::to_string(width - length) + " blanks, or the end of " + longest +
                        " stays on the screen after it");
    }
}

void check_colours(const Kit &kit, Problems &out)
{
    for_each_key([&](const std::string &k, Kind kind) {
        if (kind != Kind::colour || !kit.has(k)) return;
        const int colour = kit.number(k);
        if (colour < 0 || colour > kLastColour)
            report(out, setting(k, colour) + " is no colour (0 to 15); the colour in force would stay");
        else if (colour == 0)
            report(out, setting(k, colour) + " is black and cannot be seen on the black room drawn for it");
    });
}

void check_delay(const Kit &kit, Problems &out)
{
    if (kit.has("Delay") && kit.number("Delay") < 1)
        report(out, setting("Delay", kit.number("Delay")) +
                        " is below 1; it works as 1, about a millisecond between status texts");
}

// "0, 1, 2, 3 and 4"
std::string menu_function_numbers()
{
    std::string list;
    const auto functions = menu_functions();
    for (size_t i = 0; i < functions.size(); ++i) {
        if (i > 0) list += i + 1 == functions.size() ? " and " : ", ";
        list += std::to_string(functions[i].number);
    }
    return list;
}

void check_screen_option(const std::string &do_key, const std::string &option,
                         const std::string &funct, const fs::path &screens, Problems &out)
{
    if (option.empty())
        report(out, do_key + " is empty, but " + funct + " needs the name of a screen file");
    else if (!is_plain_file_name(option))
        report(out, do_key + " names " + in_quotes(option) +
                        ", which is no plain file name: the host refuses a directory part (" +
                        funct + ")");
    else if (!find_screen_file(screens, option))
        report(out, do_key + " names the screen file " + in_quotes(option) + ", which is not in " +
                        screens.string() + " (" + funct + " shows it)");
}

void check_module_option(const std::string &do_key, const std::string &option,
                         const std::string &funct, const fs::path &modules, Problems &out)
{
    if (!find_module(modules, option))
        report(out, do_key + " names the module " + in_quotes(option) + ", which is not in " +
                        modules.string() + " (no " + in_quotes(option + ".so") + " there; " +
                        funct + " runs it)");
}

void check_door_option(const std::string &do_key, const std::string &option,
                       const std::string &funct, const fs::path &settings, Problems &out)
{
    if (!door_is_set(settings.string(), option))
        report(out, do_key + " names the door " + in_quotes(option) + ", which " + kDoorsFile +
                        " in " + settings.string() + " does not set (no " + in_quotes(option + ".command") +
                        "; " + funct + " runs it)");
}

void check_actions(const Kit &kit, const LayoutCheckInput &input, Problems &out)
{
    for (int n = 1; n <= kItems; ++n) {
        const std::string funct_key = key("Funct", n), do_key = key("Do", n);
        if (!kit.has(funct_key)) continue;
        const int number = kit.number(funct_key);
        const std::string funct = setting(funct_key, number);
        const MenuFunction *function = find_menu_function(static_cast<int16_t>(number));
        if (function == nullptr) {
            report(out, funct + " is no menu function; they are " + menu_function_numbers());
            continue;
        }
        if (!kit.has(do_key)) continue;
        const std::string option = kit.text(do_key);
        switch (function->option) {
        case MenuOption::text: break;
        case MenuOption::screen_file: check_screen_option(do_key, option, funct, input.screens_dir, out); break;
        case MenuOption::module: check_module_option(do_key, option, funct, input.modules_dir, out); break;
        case MenuOption::door: check_door_option(do_key, option, funct, input.settings_dir, out); break;
        }
    }
}

void check_kit(const LayoutCheckInput &input, Problems &out)
{
    const fs::path file = input.settings_dir / kKitFile;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        report(out, "not found in " + input.settings_dir.string() +
                        "; the modules would read every key as empty");
        return;
    }
    try {
        const Kit kit(file);
        const std::vector<Painted> painted = painted_things(kit);
        check_missing(kit, out);
        check_numbers(kit, out);
        check_places(painted, out);
        check_widths(painted, out);
        check_overlaps(painted, out);
        check_status_lengths(kit, out);
        check_colours(kit, out);
        check_delay(kit, out);
        check_actions(kit, input, out);
    } catch (const IniError &e) {
        report(out, std::string("cannot be read: ") + e.what());
    }
}

void check_choice_screen(const fs::path &screens, Problems &out)
{
    const std::string name = kChoiceScreen;
    const auto file = find_screen_file(screens, name);
    if (!file) {
        out.push_back(name + ": not found in " + screens.string() +
                      "; the items would be painted over whatever the caller's screen shows");
        return;
    }
    try {
        ScreenHeight height;
        height.feed(screen_file_bytes(*file));
        if (height.rows() > kScreenRows)
            out.push_back(name + ": draws on " + std::to_string(height.rows()) +
                          " rows; it must fit rows 1 to 24, or the caller's screen scrolls "
                          "and the items miss their places");
    } catch (const std::system_error &e) {
        out.push_back(name + ": cannot be read: " + e.what());
    }
}

}  // namespace

std::vector<std::string> check_layout(const LayoutCheckInput &input)
{
    Problems out;
    check_kit(input, out);
    check_choice_screen(input.screens_dir, out);
    for (std::string &line : check_doors(input.settings_dir.string())) out.push_back(std::move(line));
    return out;
}

}  // namespace kelmo
