// Loading the codec module chosen by the output compression code, shared by
// every encoder context that names it, and finding its entry points.
#pragma once

#include <qelenc/codec_module.h>

#include <cstdint>

#include "platform/platform.h"

namespace qelenc::codec {

// Why AcquireCodecModule gave no module.
enum class AcquireFailure { None, UnknownCode, NotLoadable, HeldByAnotherRun };

// One more run on EN263_32.DLL for "H263" or ENCTM_32.DLL for "TMSL": the
// module is loaded by the first run that names it and serves every later one
// while any holds it. A module that cannot be loaded shows the load-failure
// message when `showFailure` (the process-wide exports; a context never
// does). Null on any failure, with `why` set: an unknown code (no message
// then), or a module without ENC_FinishParams that another run holds (such a
// module keeps one run's state; no message either).
platform::ModuleHandle AcquireCodecModule(uint32_t outputCompression, bool showFailure, AcquireFailure *why);

// The module's file name for the output code; null for an unknown code.
const char *CodecModuleFileName(uint32_t outputCompression);

// One run fewer on the module; the last one releases it.
void ReleaseCodecModule(platform::ModuleHandle module);

// How many runs hold the module of the output code now (0: not loaded).
int32_t CodecModuleUsers(uint32_t outputCompression);

ENC_InitProc FindEncInit(platform::ModuleHandle module);
ENC_FrameProc FindEncFrame(platform::ModuleHandle module);
ENC_FinishProc FindEncFinish(platform::ModuleHandle module);
ENC_FinishParamsProc FindEncFinishParams(platform::ModuleHandle module);
ENC_SetOptionsProc FindEncSetOptions(platform::ModuleHandle module);
ENC_ErrorTextProc FindEncErrorText(platform::ModuleHandle module);

} // namespace qelenc::codec
