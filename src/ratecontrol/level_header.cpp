// The level header written into the output buffer before ENC_Frame and the
// level-size table that the module leaves there.
#include "codec/codec_params.h"
#include "codec/coded_frame.h"
#include "ratecontrol/rate_control.h"
#include "state/arithmetic.h"

namespace qelenc::ratecontrol {

namespace {

// A frame without a usable table: all of it counts for level 0.
void BookWholeFrame(RateControl &rc, int32_t result) { rc.levelFrameExcess[0] = state::Mul32(8, result); }

} // namespace

uint8_t LevelMarker(const state::Settings &settings) {
    // Bit 7 set for the ordinary layout, clear for the base-rate layout.
    return static_cast<uint8_t>(settings.firstLevelRate == 0 ? settings.levelCount + QELENC_LEVEL_MARKER_ORDINARY : settings.levelCount);
}

void WriteLevelHeader(RateState &s, uint8_t *buffer) {
    const state::Settings &settings = s.settings;
    const state::Run &run = s.run;
    const RateControl &rc = s.rateControl;
    buffer[0] = LevelMarker(settings);
    for (int i = 0; i < settings.levelCount; ++i) {
        buffer[1 + i] = rc.levelSkipLeft[i] > 0 ? kSkipMarker : static_cast<uint8_t>(rc.levelQuantiser[i]);
    }
    if (run.isH263) {
        buffer[0] = 0;
        codec::SetCodecQuantiser(s.codecParams, rc.levelQuantiser[0]);
    }
}

int16_t ReadLevelSizes(RateControl &rc, const uint8_t *buffer, int32_t result) {
    // A frame of 0 bytes (a held frame still holds the level header) or
    // one whose table does not fit counts whole for level 0.
    const codec::LevelTable table = codec::ReadLevelTable(buffer, result);
    if (table.count == 0) {
        BookWholeFrame(rc, result);
        return 0;
    }
    for (int i = 0; i < table.count; ++i) {
        if (rc.levelSkipLeft[i] == 0) {
            rc.levelFrameExcess[i] = 8 * static_cast<int32_t>(table.bytes[i]);
        }
    }
    return static_cast<int16_t>(table.count);
}

} // namespace qelenc::ratecontrol
