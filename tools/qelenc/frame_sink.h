// Where the coder hands each coded output frame: the run's output, or a
// chunk's store until the frames before it are written.
#pragma once

#include "coded_chunk.h"

namespace qelenc_tool {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // The chunk of output frame `slot`, its levels as the library described
    // them; `status` is EncFrame's last return for it. False when it cannot
    // be kept.
    virtual bool Write(long slot, const CodedChunk &chunk, int status, int retries, bool dropped) = 0;
};

} // namespace qelenc_tool
