// How far --rlogin-from trusts: a board it names says who its callers are
// and no password is asked, so a range holding more than boards lets
// whoever is in it call in under any name.
#pragma once

#include <string>
#include <vector>

#include "board/net/ip_address.h"
#include "board/problem.h"

namespace kelmo {

// Nothing when the board may start with ranges; else why not: a range of
// every address (0.0.0.0/0, ::/0) beside a users file, where anyone could
// call in as any of its callers.
Problem rlogin_trust_problem(const std::vector<AddressRange> &ranges, bool users_file);

// One line for each range wider than /16 (IPv4) or /48 (IPv6), and for a
// range of every address without a users file: more machines than boards
// are taken at their word.
std::vector<std::string> rlogin_trust_warnings(const std::vector<AddressRange> &ranges,
                                               bool users_file);

}  // namespace kelmo
