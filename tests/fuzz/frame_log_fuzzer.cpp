// The host's log reader on arbitrary text: it ends with frames or with a
// message, converts no number outside its field's range (the sanitizers
// watch every conversion), and hands on only frames whose numbers lie in
// their columns' ranges.
#include <qelenc/codec_module.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>

#include "frame_log.h"

namespace {

bool InRange(double value, double lowest, double highest) { return std::isfinite(value) && value >= lowest && value <= highest; }

bool Plausible(const qelenc_tool::FrameRecord &r) {
    if (r.frame < 0 || r.bytes < 0 || r.retries < 0 || r.status < -32768 || r.status > 32767 ||
        !InRange(r.kbps, 0, 1e9) || !InRange(r.time, 0, 1e12) || !InRange(r.fps, 0, 1e7) || r.levels.empty() ||
        r.levels.size() > QELENC_MAX_LEVELS) {
        return false;
    }
    for (const qelenc_tool::LevelRecord &l : r.levels) {
        if (l.bytes < 0 || l.quantiser < 0 || l.quantiser > 31 || !InRange(l.targetKbps, 0, 1e9)) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    std::string warning, error;
    long frames = 0;
    const bool ok = qelenc_tool::ReadFrameLog(
        in, "fuzz.csv",
        [&](const qelenc_tool::FrameRecord &r) {
            if (!Plausible(r)) {
                std::abort();
            }
            ++frames;
        },
        &warning, &error);
    if (ok != error.empty() || (ok && frames == 0)) {
        std::abort();
    }
    return 0;
}
