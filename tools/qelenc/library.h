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

// Makes sure that the library's start of a run finds the codec module
// `name`. On Windows the library shows a message box when it cannot load a
// module, which waits for a click on a desktop: the module is loaded here
// first, from where the library looks, and kept for the program's life, so
// that the library's own load takes the module already in the process.
// False, with the reason in `error`, when it cannot be loaded. Elsewhere
// true: the library writes its message to stderr and returns.
bool PrepareModule(const char *name, std::string *error);

// Where the user expects the statistics report (the process-wide exports'
// place for it).
const char *ReportPath();

} // namespace qelenc_tool
