// The launcher app's icon, painted by the launcher's own renderer from its artwork: the key art
// on a rounded tile framed in bronze and gold, the emblem in front, on the grid macOS icons
// share (a tile of 824 of 1024 pixels, centred, so it sits with the system's own icons).
#pragma once

#include <string>

#include "core/error.h"
#include "render/image.h"

namespace ov {

// The icon at pixels x pixels, premultiplied RGBA, transparent around the tile.
Image paintAppIcon(int pixels);

// An image as a PNG file (8-bit RGBA, straight alpha).
Result<std::string> encodePNG(const Image& image);

// The whole .icns file: the icon painted anew at each size of kIcnsSlots.
Result<std::string> appIconIcns();

}  // namespace ov
