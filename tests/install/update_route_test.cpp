#include "install/update_route.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

// Facts named by what changes from a release with one archive, a trusted manifest, a server
// that serves ranges and nothing installed.
RouteFacts fresh() {
    RouteFacts f;
    f.hasGame = true;
    f.manifestTrusted = true;
    return f;
}

RouteFacts inParts(RouteFacts f) {
    f.inParts = true;
    f.partsListed = true;
    return f;
}

RouteFacts installed(RouteFacts f) {
    f.installedAny = true;
    return f;
}

RouteFacts thisRelease(RouteFacts f, size_t damaged) {
    f.installedAny = true;
    f.installedThis = true;
    f.damaged = damaged;
    return f;
}

RouteFacts untrusted(RouteFacts f) {
    f.manifestTrusted = false;
    return f;
}

TEST(ChooseRoute, FromTheFacts) {
    struct Case {
        const char* name;
        RouteFacts facts;
        Route route;
        bool repair;
    };
    RouteFacts noGame = fresh();
    noGame.hasGame = false;
    RouteFacts noRanges = fresh();
    noRanges.rangesServed = false;
    RouteFacts changedFailed = installed(fresh());
    changedFailed.changedFilesFailed = true;
    RouteFacts repairFailed = thisRelease(fresh(), 3);
    repairFailed.changedFilesFailed = true;
    RouteFacts partsUnlisted = inParts(fresh());
    partsUnlisted.partsListed = false;
    RouteFacts partsUnlistedInstalled = thisRelease(untrusted(partsUnlisted), 0);
    RouteFacts partsNoRanges = inParts(installed(fresh()));
    partsNoRanges.rangesServed = false;
    const Case cases[] = {
        {"no game, even with this release installed", thisRelease(noGame, 2), Route::NoGame, false},
        {"first install", fresh(), Route::Stream, false},
        {"first install in parts", inParts(fresh()), Route::Stream, false},
        {"first install, manifest not trusted", untrusted(fresh()), Route::Whole, false},
        {"first install in parts, file list wrong", untrusted(inParts(fresh())), Route::Parts,
         false},
        {"first install, ranges ignored", noRanges, Route::Whole, false},
        {"update", installed(fresh()), Route::ChangedFiles, false},
        {"update in parts", inParts(installed(fresh())), Route::ChangedFiles, false},
        {"update, manifest not trusted", untrusted(installed(fresh())), Route::Whole, false},
        {"update, changed files failed", changedFailed, Route::Whole, false},
        {"update in parts, ranges ignored", partsNoRanges, Route::Parts, false},
        {"this release, intact", thisRelease(fresh(), 0), Route::UpToDate, false},
        {"this release, unchecked", thisRelease(untrusted(fresh()), 4), Route::UpToDate, false},
        {"this release, damaged", thisRelease(fresh(), 4), Route::ChangedFiles, true},
        {"this release, repair by ranges failed", repairFailed, Route::Whole, true},
        {"parts without their list", partsUnlisted, Route::RefuseParts, false},
        {"parts without their list, this release", partsUnlistedInstalled, Route::UpToDate, false},
    };
    for (const Case& c : cases) {
        const RoutePlan plan = chooseRoute(c.facts);
        EXPECT_EQ(routeName(plan.route), std::string(routeName(c.route))) << c.name;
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
            RouteFacts f = fresh();
            if (parts) f = inParts(f);
            f.installedAny = anyInstalled;
            int asked = 0;
            for (RoutePlan plan = chooseRoute(f); plan.route == Route::ChangedFiles ||
                                                  plan.route == Route::Stream;
                 plan = chooseRoute(f)) {
                ASSERT_LT(++asked, 3) << "parts " << parts << ", installed " << anyInstalled;
                if (plan.route == Route::ChangedFiles) f.changedFilesFailed = true;
                if (plan.route == Route::Stream) f.rangesServed = false;
            }
            EXPECT_EQ(chooseRoute(f).route, parts ? Route::Parts : Route::Whole);
        }
    }
}

}  // namespace
}  // namespace ov
