// Where the coder hands each coded output frame: the run's output, or a
// chunk's store until the frames before it are written.
#pragma once

#include <cstdint>
#include <vector>

namespace qelenc_tool {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // The chunk of output frame `slot`; `status` is EncFrame's last return
    // for it. False when it cannot be kept.
    virtual bool Write(long slot, const std::vector<uint8_t> &chunk, int status, int retries, bool dropped) = 0;
};

} // namespace qelenc_tool
