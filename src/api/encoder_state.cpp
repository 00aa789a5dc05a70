/*
 * Defines the shared encoder record and resets it, freeing savedFrame before its pointer is
 * overwritten.
 */
#include "api/encoder_state.h"

#include <cstdlib>

namespace qelenc::api {

EncoderState encoderState;

void ResetEncoderState() {
    std::free(encoderState.savedFrame);
    encoderState = EncoderState{};
}

} // namespace qelenc::api
