// The level header written into the output buffer before ENC_Frame and the
// level-size table that the module leaves there.
#include "codec/codec_params.h"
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

    // Nothing is read outside the returned bytes: a frame of 0 bytes (a held
    // frame still holds the level header) has no table.
    if (result < 1) {
        BookWholeFrame(rc, result);
        return 0;
    }
    const unsigned first = buffer[0];
    if (first < QELENC_LEVEL_TABLE_FIRST || first > QELENC_LEVEL_TABLE_LAST) {
        BookWholeFrame(rc, result);
        return 0;
    }
    // A first byte of 15 reports 13 levels; the records hold 12.
    const int reported = static_cast<int>(first) - QELENC_LEVEL_TABLE_BIAS;
    const int levels = reported > kMaxLevels ? kMaxLevels : reported;

    // The table counts only when every length field and every level's data
    // lie within the returned bytes.
    int32_t lengths[kMaxLevels];
    int32_t cursor = 1;
    for (int i = 0; i < levels; ++i) {
        if (cursor + 2 > result) {
            BookWholeFrame(rc, result);
            return 0;
        }
        lengths[i] = buffer[cursor] | (buffer[cursor + 1] << 8);
        cursor += 2 + lengths[i];
        if (cursor > result) {
            BookWholeFrame(rc, result);
            return 0;
        }
    }

    for (int i = 0; i < levels; ++i) {
        if (rc.levelSkipLeft[i] == 0) {
            rc.levelFrameExcess[i] = 8 * lengths[i];
        }
    }
    return static_cast<int16_t>(levels);
}

} // namespace qelenc::ratecontrol
