// The translocation check is a question about a path: table of paths a Mac shows.
#include "selfupdate/app_bundle.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(AppBundle, TranslocatedPathsAreTheSystemMountsAppTranslocationFolders) {
    struct Case {
        const char* path;
        const char* extraMount;
        bool translocated;
    };
    const Case cases[] = {
        {"/private/var/folders/q1/x7_0000gn/T/AppTranslocation/7A1B/d/Orrin Vale.app", "", true},
        {"/var/folders/q1/x7_0000gn/T/AppTranslocation/7A1B/d/Orrin Vale.app", "", true},
        {"/Applications/Orrin Vale.app", "", false},
        {"/Users/ana/Downloads/Orrin Vale.app", "", false},
        // The folder's name must be whole, and below the mount.
        {"/private/var/folders/q1/T/AppTranslocationX/d/Orrin Vale.app", "", false},
        {"/Users/ana/AppTranslocation/Orrin Vale.app", "", false},
        {"/private/var/foldersX/AppTranslocation/d/Orrin Vale.app", "", false},
        // Dots in the path do not hide or fake the mount.
        {"/private/var/folders/../../../Users/ana/AppTranslocation/a.app", "", false},
        // A test's own mount counts, and only below it.
        {"/tmp/t/mnt/AppTranslocation/1/d/Orrin Vale.app", "/tmp/t/mnt", true},
        {"/tmp/t/mnt/AppTranslocation/1/d/Orrin Vale.app", "/tmp/t/mnt/", true},
        {"/tmp/t/mntx/AppTranslocation/1/d/Orrin Vale.app", "/tmp/t/mnt", false},
        {"/tmp/t/mnt/AppTranslocation/1/d/Orrin Vale.app", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translocatedPath(c.path, c.extraMount), c.translocated)
            << c.path << " with mount '" << c.extraMount << "'";
    }
}

TEST(AppBundle, NamesBesideTheBundleStayInItsFolder) {
    const std::string b = "/Applications/Orrin Vale.app";
    EXPECT_EQ(stagedBundlePath(b), "/Applications/.Orrin Vale.app.new");
    EXPECT_EQ(oldBundlePath(b), "/Applications/.Orrin Vale.app.old");
    EXPECT_EQ(bundleSwapJournal(b), "/Applications/.Orrin Vale.app.swapping");
}

}  // namespace
}  // namespace ov
