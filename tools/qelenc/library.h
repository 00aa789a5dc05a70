// What the host does differently on each platform: how it reaches the
// library and the codec modules, and where the library's report lies.
#pragma once

#include <string>

namespace qelenc_tool {

// Makes the library's five entry points callable. Linux links
// libqelenc32.so; Windows loads QELENC32.DLL by name and its entry points by
// ordinal, as a Windows host does. False with a message in `error`.
bool LoadEncoderLibrary(std::string *error);

// The library's file name, for messages.
const char *LibraryFileName();

// Where a codec module must be for the library to find it, for messages.
const char *ModuleHint();

// Whether the codec module `name` loads where the library looks for it, and
// whether it has ENC_Init and ENC_Frame (`complete`).
bool ProbeModule(const char *name, bool *complete);

// The statistics report the library writes at the end of a run.
const char *ReportPath();

} // namespace qelenc_tool
