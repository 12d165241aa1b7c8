/*
 * Judges the address ranges of --rlogin-from in two steps: rlogin_trust_problem gives a reason not
 * to start, and rlogin_trust_warnings gives lines about ranges that are merely wide. Both need the
 * same users_file value, since it decides which of the two speaks of a range that covers every
 * address.
 */
#include "board/net/rlogin_trust.h"

namespace kelmo {
namespace {

// The widest ranges still taken without a word: a site's own network.
constexpr int kWidestV4 = 16;
constexpr int kWidestV6 = 48;

bool everyone(const AddressRange &r) { return r.bits == 0; }

std::string who_may(bool users_file)
{
    return users_file ? "anyone there could call in as any caller of the users file, with no password"
                      : "anyone there could call in under any name";
}

}  // namespace

Problem rlogin_trust_problem(const std::vector<AddressRange> &ranges, bool users_file)
{
    if (!users_file) return std::nullopt;
    for (const AddressRange &r : ranges)
        if (everyone(r))
            return "--rlogin-from " + r.text() + " takes every address: " + who_may(true) +
                   "; name the boards that hand callers over";
    return std::nullopt;
}

std::vector<std::string> rlogin_trust_warnings(const std::vector<AddressRange> &ranges, bool users_file)
{
    std::vector<std::string> lines;
    for (const AddressRange &r : ranges) {
        const bool wide = r.bits < (r.base.v6 ? kWidestV6 : kWidestV4);
        if (!wide || (everyone(r) && users_file)) continue;  // refused instead
        lines.push_back("--rlogin-from " + r.text() + " is a wide range: " + who_may(users_file) +
                        "; name only the boards that hand callers over");
    }
    return lines;
}

}  // namespace kelmo
