// Brings every process-wide record back to its load values, as a fresh load
// of the library would. Tests only: the DLL does not export it.
#pragma once

namespace qelenc::api {

void ResetProcessState();

} // namespace qelenc::api
