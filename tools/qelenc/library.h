// What the host does differently on each platform: how it reaches the
// library and the codec modules, and where the library's report lies.
#pragma once

#include <qelenc/context.h>

#include <string>

namespace qelenc_tool {

// Makes the library's context entry points callable and makes the host's
// encoder context. Linux links libqelenc32.so; Windows loads QELENC32.DLL
// by name and its entry points by ordinal, as a Windows host does. False
// with a message in `error`.
bool LoadEncoderLibrary(std::string *error);

// The host's encoder context, which every call of the run goes to: its
// report can be sent to a file of the run's own.
qelenc_context *HostContext();

// The library's file name, for messages.
const char *LibraryFileName();

// Where a codec module must be for the library to find it, for messages.
const char *ModuleHint();

// Whether the codec module `name` loads where the library looks for it, and
// whether it has ENC_Init and ENC_Frame (`complete`).
bool ProbeModule(const char *name, bool *complete);

// Where the user expects the statistics report (the process-wide exports'
// place for it).
const char *ReportPath();

} // namespace qelenc_tool
