// Which way the game is brought to a release, decided in one place from what is known about the
// release and the installed game. The update learns facts as it goes (the manifest is fetched,
// the installed files are checked, a route does not work) and asks again, so a rule about routes
// is written here once and not in every branch of the update.
#pragma once

#include <cstddef>

namespace ov {

enum class Route {
    NoGame,        // the release has no game: whatever is installed stays
    UpToDate,      // the installed release is this one and nothing of it needs mending
    RefuseParts,   // the game is in parts but its list of parts is not at hand: nothing changes
    ChangedFiles,  // only the changed (or damaged) files, by range requests into the archive
    Stream,        // a first install streamed out of the archive, each file checked by the list
    Whole,         // the whole archive downloaded, proven by its own digest, then unpacked
    Parts,         // every part downloaded and joined into the archive, then unpacked
};

struct RouteFacts {
    bool hasGame = false;  // the release has a game, as one archive or in parts
    bool inParts = false;  // ... in parts, which only the manifest's list of parts names
    // A file manifest at hand that the release vouches for and that no start found at odds with
    // its archive: it can check every file on its own.
    bool manifestTrusted = false;
    // The manifest's list of parts is at hand and every part it names is in the release. It stays
    // good when the manifest's list of files proved wrong: the joined archive is proven by the
    // archive's digest.
    bool partsListed = false;
    bool rangesServed = true;         // no server has answered a range request with the whole file
    bool installedAny = false;        // the marker names a release whose files can be reused
    bool installedThis = false;       // the marker names this release and its executable is there
    size_t damaged = 0;               // files of the installed release found missing or damaged
    bool changedFilesFailed = false;  // fetching only the changed files was tried and failed
};

struct RoutePlan {
    Route route = Route::NoGame;
    // The installed release is this one, damaged: everything the manifest does not name is kept.
    bool repair = false;

    bool installs() const {
        return route == Route::ChangedFiles || route == Route::Stream || route == Route::Whole ||
               route == Route::Parts;
    }
};

RoutePlan chooseRoute(const RouteFacts& facts);

}  // namespace ov
