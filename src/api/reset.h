// Brings the default context back to the load values of every record, as a
// fresh load of the library would, and the conversion path to the best the
// processor has. Tests only: the DLL does not export it.
#pragma once

namespace qelenc::api {

void ResetProcessState();

} // namespace qelenc::api
