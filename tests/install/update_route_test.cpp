/*
 * Checks the choice of how to install or update the game, made by chooseRoute from a set of plain
 * facts about the release, the server and what is installed. factsOf builds those facts from flags
 * that each name one departure from the simplest case. One test goes through a table of
 * situations, and the other feeds failures back into the facts until a route that downloads the
 * archive or its parts is reached.
 */
#include "install/update_route.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

// What differs from a release with one archive, a trusted manifest and a server that serves
// ranges, with nothing installed.
enum : unsigned {
    kNoGame = 1 << 0,
    kParts = 1 << 1,
    kNoPartsList = 1 << 2,
    kUntrusted = 1 << 3,
    kNoRanges = 1 << 4,
    kInstalled = 1 << 5,  // an earlier release
    kThis = 1 << 6,       // this release
    kChangedFailed = 1 << 7,
};

// Flags that name something missing are inverted, so factsOf(0) is a first install with everything
// in order. damaged is the number of damaged files, 0 for an intact copy.
RouteFacts factsOf(unsigned flags, size_t damaged = 0) {
    RouteFacts f;
    f.hasGame = !(flags & kNoGame);
    f.inParts = flags & kParts;
    // A parts list can exist only for a release in parts, so kNoPartsList has no effect without
    // kParts.
    f.partsListed = (flags & kParts) && !(flags & kNoPartsList);
    f.manifestTrusted = !(flags & kUntrusted);
    f.rangesServed = !(flags & kNoRanges);
    // Having this release installed implies that some release is, so kThis alone sets both facts.
    f.installedAny = flags & (kInstalled | kThis);
    f.installedThis = flags & kThis;
    f.damaged = damaged;
    f.changedFilesFailed = flags & kChangedFailed;
    return f;
}

TEST(ChooseRoute, FromTheFacts) {
    struct Case {
        const char* name;
        RouteFacts facts;
        Route route;
        bool repair;
    };
    // Several rows hold more than one fact to pin down which wins. No game in the release beats
    // damaged files, an installed copy of this release needs no parts list, and damage counted
    // under an untrusted manifest doesn't start a repair.
    const Case cases[] = {
        {"no game, this release installed", factsOf(kNoGame | kThis, 2), Route::NoGame, false},
        {"first install", factsOf(0), Route::Stream, false},
        {"first install in parts", factsOf(kParts), Route::Stream, false},
        {"first install, manifest untrusted", factsOf(kUntrusted), Route::Whole, false},
        {"first install in parts, file list wrong", factsOf(kParts | kUntrusted), Route::Parts,
         false},
        {"first install, ranges ignored", factsOf(kNoRanges), Route::Whole, false},
        {"update", factsOf(kInstalled), Route::ChangedFiles, false},
        {"update in parts", factsOf(kParts | kInstalled), Route::ChangedFiles, false},
        {"update, manifest untrusted", factsOf(kUntrusted | kInstalled), Route::Whole, false},
        {"update, changed files failed", factsOf(kInstalled | kChangedFailed), Route::Whole, false},
        {"update in parts, ranges ignored", factsOf(kParts | kNoRanges | kInstalled), Route::Parts,
         false},
        {"this release, intact", factsOf(kThis, 0), Route::UpToDate, false},
        {"this release, unchecked", factsOf(kThis | kUntrusted, 4), Route::UpToDate, false},
        {"this release, damaged", factsOf(kThis, 4), Route::ChangedFiles, true},
        {"this release, repair by ranges failed", factsOf(kThis | kChangedFailed, 3), Route::Whole,
         true},
        {"this release in parts, damaged", factsOf(kParts | kThis, 1), Route::ChangedFiles, true},
        {"parts without their list", factsOf(kParts | kNoPartsList | kUntrusted),
         Route::RefuseParts, false},
        {"parts without their list, update", factsOf(kParts | kNoPartsList | kInstalled),
         Route::RefuseParts, false},
        {"parts without their list, this release",
         factsOf(kParts | kNoPartsList | kUntrusted | kThis), Route::UpToDate, false},
    };
    for (const Case& c : cases) {
        const RoutePlan plan = chooseRoute(c.facts);
        EXPECT_EQ(plan.route, c.route) << c.name;
        EXPECT_EQ(plan.repair, c.repair) << c.name;
        EXPECT_EQ(plan.installs(), c.route != Route::NoGame && c.route != Route::UpToDate &&
                                       c.route != Route::RefuseParts)
            << c.name;
    }
}

// Every route that fails rules itself out, so asking again after each failure ends in a download.
TEST(ChooseRoute, FailuresEndInADownload) {
    for (bool parts : {false, true}) {
        for (bool anyInstalled : {false, true}) {
            RouteFacts f = factsOf((parts ? kParts : 0) | (anyInstalled ? kInstalled : 0));
            int asked = 0;
            for (RoutePlan plan = chooseRoute(f);
                 plan.route == Route::ChangedFiles || plan.route == Route::Stream;
                 plan = chooseRoute(f)) {
                // Each of the two routes may be tried once. A route offered again after its
                // failure would bring the count to 3 and stop the test here, where the loop would
                // otherwise not end.
                ASSERT_LT(++asked, 3) << "parts " << parts << ", installed " << anyInstalled;
                if (plan.route == Route::ChangedFiles) f.changedFilesFailed = true;
                // A failed stream is recorded as a server without ranges, which rules out the
                // routes that depend on them.
                if (plan.route == Route::Stream) f.rangesServed = false;
            }
            EXPECT_EQ(chooseRoute(f).route, parts ? Route::Parts : Route::Whole);
        }
    }
}

}  // namespace
}  // namespace ov
