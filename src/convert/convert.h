// The conversions from each source format into the planar YUV 4:2:0 frame
// buffer that a frame description names, and the preview written back over
// the source. Each runs the kernel that the dispatch table holds for it.
#pragma once

#include <cstdint>

#include "convert/frame.h"
#include "state/encoder_state.h"

namespace qelenc::convert {

// The two packed YUV layouts as ConvertPackedYuv takes them.
constexpr int16_t kPackedYuy2 = 1;
constexpr int16_t kPackedUyvy = 2;

// The frame's own format.
void ConvertSource(const FrameDescription &frame);

void ConvertRgb24(const FrameDescription &frame);
void ConvertRgb16(const FrameDescription &frame);  // 5-6-5 when the kind says so, else 5-5-5
void ConvertPalettised(const FrameDescription &frame, int16_t bitsPerPixel);
void ConvertPackedYuv(const FrameDescription &frame, int16_t kind);  // kPackedYuy2, else UYVY
void ConvertYv12(const FrameDescription &frame);
void ConvertQciy(const FrameDescription &frame);

void WritePreview(const FrameDescription &frame, uint8_t *buffer);

// Bytes of the source buffer that WritePreview overwrites.
int PreviewBytes(const FrameDescription &frame);

// Bytes of the source buffer that the run's conversion reads: the frame's
// own bytes, the YV12 gaps included.
uint32_t SourceFrameBytes(const state::Run &run);

} // namespace qelenc::convert
