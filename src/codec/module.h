// Loading the codec module chosen by the output compression code and finding
// its entry points.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>

#include "platform/platform.h"

namespace qelenc::codec {

// Loads EN263_32.DLL for "H263" or ENCTM_32.DLL for "TMSL". A module that
// cannot be loaded shows the load-failure message. Null on any failure,
// including an unknown code (no message then).
platform::ModuleHandle LoadCodecModule(uint32_t outputCompression);

ENC_InitProc FindEncInit(platform::ModuleHandle module);
ENC_FrameProc FindEncFrame(platform::ModuleHandle module);
ENC_FinishProc FindEncFinish(platform::ModuleHandle module);

} // namespace qelenc::codec
