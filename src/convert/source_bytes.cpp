// How many bytes of the host's buffer a frame of the run occupies.
#include "convert/convert.h"

namespace qelenc::convert {

uint32_t SourceFrameBytes(const state::Run &run) {
    const uint32_t pixels = static_cast<uint32_t>(run.width) * static_cast<uint32_t>(run.height);
    switch (run.sourceKind) {
    case state::SourceKind::Yv12:
        // The run keeps only a gap that fits the frame, so this never wraps.
        return static_cast<uint32_t>(static_cast<int32_t>(pixels + pixels / 2) + 8 * run.yv12Extra);
    case state::SourceKind::Qciy: return pixels + pixels / 2;
    case state::SourceKind::Yuy2:
    case state::SourceKind::Uyvy:
    case state::SourceKind::Rgb555:
    case state::SourceKind::Rgb565: return 2 * pixels;
    case state::SourceKind::Palettised4:
    case state::SourceKind::Palettised6:
    case state::SourceKind::Palettised8:
        return static_cast<uint32_t>(state::PaletteBitsOf(run.sourceKind)) * pixels / 8;
    case state::SourceKind::Rgb24: break;
    }
    return 3 * pixels;
}

} // namespace qelenc::convert
