#include "install/update_route.h"

namespace ov {

RoutePlan chooseRoute(const RouteFacts& f) {
    if (!f.hasGame) return {Route::NoGame};
    // Without a trusted manifest an installed release cannot be checked, and one with nothing
    // damaged has nothing to fetch.
    if (f.installedThis && (!f.manifestTrusted || f.damaged == 0)) return {Route::UpToDate};
    // Parts are found only through the manifest: without it a whole download could do no better.
    if (f.inParts && !f.partsListed) return {Route::RefuseParts};
    const bool repair = f.installedThis;
    // The ranged routes check each file by the manifest, so they need one that can be trusted,
    // and a server that serves ranges.
    const bool ranged = f.manifestTrusted && f.rangesServed;
    if (ranged && f.installedAny && !f.changedFilesFailed) return {Route::ChangedFiles, repair};
    if (ranged && !f.installedAny) return {Route::Stream, repair};
    return {f.inParts ? Route::Parts : Route::Whole, repair};
}

}  // namespace ov
