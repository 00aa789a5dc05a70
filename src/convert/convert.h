// The conversions from each source format into the planar YUV 4:2:0 frame
// buffer of currentPlanes, and the preview written back over the source.
#pragma once

#include <cstdint>

namespace qelenc::convert {

void ConvertRgb24();
void ConvertRgb16();
void ConvertPalettised(int16_t bitsPerPixel);
void ConvertPackedYuv(int16_t kind);
void ConvertYv12();
void ConvertQciy();

void WritePreview(uint8_t *buffer);

// Bytes of the source buffer that WritePreview overwrites for the current run.
int PreviewBytes();

// Bytes of the source buffer that the current run's conversion reads: the
// frame's own bytes, the YV12 gaps included.
uint32_t SourceFrameBytes();

} // namespace qelenc::convert
