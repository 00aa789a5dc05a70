// The family entry points over the dispatch table.
#include "convert/convert.h"

#include "convert/kernels.h"

namespace qelenc::convert {

namespace {

// The kind argument, not frame.kind, picks the kernel, so an entry point can fix the format
// itself. It indexes the table directly and must be below kSourceKinds.
inline void Run(SourceKind kind, const FrameDescription &frame) {
    CurrentKernels().convert[static_cast<int>(kind)](frame);
}

} // namespace

void ConvertSource(const FrameDescription &frame) { Run(frame.kind, frame); }

void ConvertRgb24(const FrameDescription &frame) { Run(SourceKind::Rgb24, frame); }

void ConvertRgb16(const FrameDescription &frame) {
    Run(frame.kind == SourceKind::Rgb565 ? SourceKind::Rgb565 : SourceKind::Rgb555, frame);
}

// The depth argument alone picks the kernel; frame.paletteBits is not consulted here. Any depth
// but 4, 6 or 8 returns with the planes unwritten.
void ConvertPalettised(const FrameDescription &frame, int16_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 4: Run(SourceKind::Palettised4, frame); break;
    case 6: Run(SourceKind::Palettised6, frame); break;
    case 8: Run(SourceKind::Palettised8, frame); break;
    default: break;  // no other depth passes the start of a run
    }
}

// Here kind is one of the kPacked codes, not a SourceKind, so the two must not be mixed.
void ConvertPackedYuv(const FrameDescription &frame, int16_t kind) {
    Run(kind == kPackedYuy2 ? SourceKind::Yuy2 : SourceKind::Uyvy, frame);
}

void ConvertYv12(const FrameDescription &frame) { Run(SourceKind::Yv12, frame); }

void ConvertQciy(const FrameDescription &frame) { Run(SourceKind::Qciy, frame); }

} // namespace qelenc::convert
