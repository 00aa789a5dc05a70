// The start and the end of an encoding run.
#pragma once

#include <qelenc/encoder.h>

#include <cstdint>

namespace qelenc::api {

// Records the source kind of the input header in the run record; false when
// the format is refused.
bool ClassifySource(const BITMAPINFOHEADER *inputHeader);

int16_t StartRun(const BITMAPINFOHEADER *inputHeader);
void EndRun();

} // namespace qelenc::api
