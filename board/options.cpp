#include "board/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace kelmo {
namespace {

enum OptionId { kSettings = 256, kScreens, kModules, kUser, kFlags, kNode, kLog,
                kCapture, kCharset, kHelp };

const option kLongOptions[] = {
    {"settings", required_argument, nullptr, kSettings},
    {"screens", required_argument, nullptr, kScreens},
    {"modules", required_argument, nullptr, kModules},
    {"user", required_argument, nullptr, kUser},
    {"flags", required_argument, nullptr, kFlags},
    {"node", required_argument, nullptr, kNode},
    {"log", required_argument, nullptr, kLog},
    {"capture", required_argument, nullptr, kCapture},
    {"charset", required_argument, nullptr, kCharset},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

bool parse_node(const std::string &text, int &node)
{
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    node = std::atoi(text.c_str());
    return node >= 1 && node <= 65535;
}

}  // namespace

bool parse_flags(const std::string &text, uint32_t &flags)
{
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 10) return false;
    for (char c : digits) {
        bool ok = (c >= '0' && c <= '9') ||
                  (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!ok) return false;
    }
    errno = 0;
    unsigned long long value = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno != 0 || value > 0xFFFFFFFFull) return false;
    flags = static_cast<uint32_t>(value);
    return true;
}

std::variant<Options, std::string> parse_options(int argc, char **argv)
{
    Options o;
    opterr = 0;
    optind = 1;
    for (;;) {
        int id = getopt_long(argc, argv, "+:h", kLongOptions, nullptr);
        if (id == -1) break;
        const std::string arg = optarg ? optarg : "";
        switch (id) {
        case kSettings: o.settings_dir = arg; break;
        case kScreens: o.screens_dir = arg; break;
        case kModules: o.modules_dir = arg; break;
        case kUser: o.user = arg; o.user_given = true; break;
        case kFlags:
            if (!parse_flags(arg, o.flags))
                return "bad --flags value \"" + arg +
                       "\": give a number from 0 to 4294967295, decimal or 0x-hex";
            break;
        case kNode:
            if (!parse_node(arg, o.node))
                return "bad --node value \"" + arg + "\": give a number from 1 to 65535";
            break;
        case kLog: o.log_file = arg; break;
        case kCapture: o.capture_file = arg; break;
        case kCharset:
            if (arg != "cp437" && arg != "utf8" && arg != "auto")
                return "bad --charset value \"" + arg + "\": give cp437, utf8 or auto";
            o.charset = arg;
            break;
        case 'h':
        case kHelp: o.help = true; break;
        case ':': return std::string("option ") + argv[optind - 1] + " needs a value";
        default: return std::string("unknown option ") + argv[optind - 1];
        }
    }
    for (int i = optind; i < argc; ++i) o.modules.emplace_back(argv[i]);
    return o;
}

const char *usage_text()
{
    return "usage: bbs-host [options] MODULE...\n"
           "Runs the named plug-in modules one after another for one caller.\n"
           "\n"
           "  --settings DIR   settings directory (required)\n"
           "  --user NAME      the caller's name (required, at most 35 characters)\n"
           "  --flags N        the caller's 32-bit flags word, decimal or 0x-hex\n"
           "                   (default 0; the choice screen admits bit 1, value 2)\n"
           "  --node N         node number for the log (default 1)\n"
           "  --screens DIR    where screen files are found (default: settings DIR)\n"
           "  --modules DIR    where plug-ins are found (default: ../lib/kelmo\n"
           "                   beside this program)\n"
           "  --log FILE       activity log, appended to\n"
           "  --capture FILE   copy of every byte sent to the caller, written afresh\n"
           "  --charset SET    what the caller's terminal shows: cp437 (bytes as\n"
           "                   sent), utf8, or auto (utf8 on a UTF-8 terminal; default)\n"
           "  --help           this text\n";
}

}  // namespace kelmo
