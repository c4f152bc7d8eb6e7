// The launcher's named colours, all opaque.
#pragma once

#include "render/image.h"

namespace ov::palette {

inline constexpr Color parchment{243, 231, 201, 255};
inline constexpr Color parchmentLight{249, 239, 214, 255};
inline constexpr Color parchmentPale{253, 248, 236, 255};
inline constexpr Color bronze{185, 138, 74, 255};
inline constexpr Color bronzeDark{138, 90, 43, 255};
inline constexpr Color gold{244, 211, 138, 255};
// Face of the enabled Play button and the fill of the progress bar; paintButtons swaps in emberHot
// under the pointer and emberPressed while the mouse is also down.
inline constexpr Color ember{216, 103, 42, 255};
inline constexpr Color emberHot{237, 120, 48, 255};
inline constexpr Color ink{59, 42, 24, 255};
inline constexpr Color inkMuted{107, 82, 54, 255};
inline constexpr Color inkRust{90, 46, 14, 255};
inline constexpr Color cream{255, 247, 230, 255};
inline constexpr Color emberPressed{179, 71, 26, 255};
inline constexpr Color emberEdge{110, 42, 12, 255};
// Play's face while it is disabled, paired with inkMuted for the label, whatever the pointer does.
inline constexpr Color sand{231, 198, 155, 255};
inline constexpr Color tan{234, 217, 177, 255};
// Only the backdrop's base, outside the large plate.
inline constexpr Color soot{24, 18, 13, 255};

}  // namespace ov::palette
