#include "ratecontrol/rate_control.h"

namespace qelenc::ratecontrol {

// Rate control is not built yet: the settings cannot select it, and a frame
// that reaches it fails rather than being encoded without a budget.

void StartRateControl() {}

void ReloadLevelTargets() {}

int32_t EncodeWithRateControl(uint8_t *, uint8_t *, int32_t, int32_t, int16_t *) { return -1; }

} // namespace qelenc::ratecontrol
