// How far --rlogin-from may trust: every address is refused beside a users
// file, ranges wider than boards need are warned of.
#include "board/net/rlogin_trust.h"

#include <gtest/gtest.h>

namespace kelmo {
namespace {

// One row: the ranges as typed, whether a users file is in use, and what is expected of the
// refusal and of the number of warnings.
struct TrustCase {
    const char *ranges;
    bool users_file;
    bool refused;
    size_t warnings;
};

// The limits sit between neighbouring rows: /16 and /48 pass quietly, /15 and /47 bring one
// warning each, hence 2 for the pair. Without a users file a /0 is warned of, not refused.
const TrustCase kTrustCases[] = {
    {"192.0.2.10,198.51.100.0/24", true, false, 0},
    {"10.0.0.0/16,2001:db8::/48", true, false, 0},
    {"0.0.0.0/0", true, true, 0},
    {"::/0", true, true, 0},
    {"192.0.2.10,0.0.0.0/0", true, true, 0},
    {"1.2.3.4/0", true, true, 0},  // the same range, however written
    {"0.0.0.0/0", false, false, 1},
    {"::/0", false, false, 1},
    {"10.0.0.0/8", true, false, 1},
    {"10.0.0.0/15,2001:db8::/47", false, false, 2},
    {"0.0.0.0/1", true, false, 1},
};

TEST(RloginTrust, EveryAddressBesideAUsersFileIsRefusedAndWideRangesWarned)
{
    for (const TrustCase &c : kTrustCases) {
        const auto ranges = parse_ranges(c.ranges);
        ASSERT_TRUE(ranges) << c.ranges;
        const Problem problem = rlogin_trust_problem(*ranges, c.users_file);
        EXPECT_EQ(problem.has_value(), c.refused) << c.ranges << ", users " << c.users_file;
        if (problem) {
            EXPECT_NE(problem->find("takes every address"), std::string::npos) << *problem;
            EXPECT_NE(problem->find("as any caller of the users file, with no password"), std::string::npos);
        }
        // Asked for refused rows too, which expect 0: a refusal is not repeated as a warning.
        EXPECT_EQ(rlogin_trust_warnings(*ranges, c.users_file).size(), c.warnings)
            << c.ranges << ", users " << c.users_file;
    }
    const auto wide = rlogin_trust_warnings(*parse_ranges("10.9.8.7/8"), false);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0], "--rlogin-from 10.0.0.0/8 is a wide range: anyone there could call in under "
                       "any name; name only the boards that hand callers over");
}

}  // namespace
}  // namespace kelmo
