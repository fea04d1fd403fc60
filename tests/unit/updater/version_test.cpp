// Release versions against the running 0.3.0: only a strictly greater semantic version is an update.

#include <gtest/gtest.h>

#include "shell/plugins/updater.h"

namespace {

using shell::plugins::compare_versions;
using shell::plugins::parse_version;

// Parses the running version on each call and dereferences the result unchecked, so this literal
// must always parse.
shell::SemVer running() { return *parse_version("0.3.0"); }

struct Offered {
    const char* version;
    bool newer;
};

TEST(UpdateVersion, OnlyGreaterVersionsAreUpdates) {
    // Numeric parts compare as numbers, so 0.10.0 beats 0.3.0; a lowercase v prefix is accepted;
    // build metadata is ignored; a pre-release of 0.3.0 sorts below it, while 0.3.1-alpha still
    // beats it.
    const Offered cases[] = {
        {"0.3.1", true},       {"0.10.0", true}, {"1.0.0-rc.1", true}, {"v0.4.0", true},
        {"0.3.1-alpha", true}, {"0.3.0", false}, {"v0.3.0", false},    {"0.3.0+build.7", false},
        {"0.3.0-rc.1", false}, {"0.2.9", false}, {"0.2.99", false},    {"0.0.1", false},
    };
    for (const auto& offered : cases) {
        auto version = parse_version(offered.version);
        // gtest builds the streamed message only when the assertion fails, so error() is read only
        // when parsing produced no value.
        ASSERT_TRUE(version) << offered.version << ": " << version.error();
        EXPECT_EQ(compare_versions(*version, running()) == std::strong_ordering::greater, offered.newer)
            << offered.version;
    }
}

TEST(UpdateVersion, PreReleasesFollowSemanticVersionOrder) {
    const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.0.1-0",      "1.0.1"};
    // Writing i + 1 < size checks each adjacent pair in both directions, so the expected order is
    // strict and total.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto lower = parse_version(ascending[i]);
        auto higher = parse_version(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i] << " / " << ascending[i + 1];
        EXPECT_EQ(compare_versions(*lower, *higher), std::strong_ordering::less) << ascending[i];
        EXPECT_EQ(compare_versions(*higher, *lower), std::strong_ordering::greater) << ascending[i + 1];
    }
    // Versions differing only in build metadata compare equal.
    EXPECT_EQ(compare_versions(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")), std::strong_ordering::equal);
}

TEST(UpdateVersion, GarbageIsAnError) {
    const char* garbage[] = {"garbage",         "",       "v",        "1.2",    "1.2.3.4", "01.2.3",
                             "1.02.3",          "1.2.3-", "1.2.3-01", "1.2.3+", "1..3",    "1.2.3-a..b",
                             "1.2.3-é",         "V1.2.3", " 1.2.3",   "1.2.3 ", "-1.2.3",  "99999999999999999999.0.0",
                             "1.2.3+build+more"};
    // Rejects leading zeros, empty identifiers, non-ASCII, surrounding whitespace, an uppercase V
    // and a numeric part too large to hold.
    for (const char* text : garbage) EXPECT_FALSE(parse_version(text)) << '"' << text << '"';
}

}  // namespace
