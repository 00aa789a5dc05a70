// Rate control for const bitrate runs.
#pragma once

#include <cstdint>

namespace qelenc::ratecontrol {

// Starts the rate-control state for a run; at the end of a run, resets it.
void StartRateControl();

// Takes over targets changed by the settings during a run.
void ReloadLevelTargets();

// Encodes one frame of a const bitrate run. Returns the compressed size, or a
// negative value when the frame cannot be encoded.
int32_t EncodeWithRateControl(uint8_t *sourceBits, uint8_t *outputBuffer, int32_t frameStep,
                              int32_t requestedTargetBits, int16_t *keyFrame);

} // namespace qelenc::ratecontrol
