// The only interface between the library and the operating system: module
// loading, the load-failure message, the millisecond clock, report text and
// the report file. Implemented once for Windows and once for POSIX.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qelenc::platform {

using ModuleHandle = void *;
using EntryPoint = void (*)();

// Loads a module by its bare file name; null when it cannot be loaded. The
// current folder is never searched: Windows looks in the library's own folder
// first, then in the application folder, System32 and added folders; POSIX
// leaves it to dlopen's search.
ModuleHandle LoadModule(const char *fileName);

// Null when the module has no entry of that name.
EntryPoint FindEntry(ModuleHandle module, const char *name);

void ReleaseModule(ModuleHandle module);

// Windows: a message box with no owner and MB_OK. POSIX: "caption: text" on
// stderr.
void ShowLoadFailure(const char *caption, const char *text);

// Milliseconds of a monotonic clock, wrapping at 32 bits.
uint32_t TickCountMs();

// printf-style formatting of one report line into a buffer of `size` bytes;
// returns the length written. POSIX bounds it by `size`; Windows' wvsprintfA
// writes up to 1024 bytes whatever `size` says, so every buffer handed in
// holds the longest line.
int FormatText(char *buffer, size_t size, const char *format, ...);

// Zero-terminated copy and append. POSIX bounds each by the destination's
// size; Windows' lstrcpyA and lstrcatA do not, so the destination must hold
// the whole text.
void CopyText(char *destination, size_t size, const char *source);
void AppendText(char *destination, size_t size, const char *source);

// The longest report path an encoder keeps, its terminating zero included.
constexpr size_t kReportPathBytes = 1024;

// Replaces the report file at `path` with `text` in text mode (each LF
// stored as CR LF). Windows: nothing is written when the file cannot be
// opened. POSIX: the text goes to a new file beside the report, renamed over
// it once wholly written; a report name held by anything but a regular file
// (a link, a FIFO) is left alone, and a failed write leaves the last report
// as it was.
void WriteReportFile(const char *path, const char *text);

// Where the report of the process-wide exports goes: "c:\stat.enc" on
// Windows, "stat.enc" in the current folder elsewhere.
const char *ReportFilePath();

} // namespace qelenc::platform
