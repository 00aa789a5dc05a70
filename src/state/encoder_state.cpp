/*
 * Defines the one process-wide set of records and resets it, freeing the saved frame first.
 */
#include "state/encoder_state.h"

#include <cstdlib>

namespace qelenc::state {

Settings settings;
Run run;
Frame frame;

void ResetEncoderState() {
    std::free(run.savedFrame);
    settings = Settings{};
    run = Run{};
    frame = Frame{};
}

} // namespace qelenc::state
