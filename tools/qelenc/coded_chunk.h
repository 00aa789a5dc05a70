// A coded frame as the host writes it: its bytes and, for each level, what
// the library says of it (qelenc_get_frame_result, or qelenc_read_coded_frame
// for a file's chunks). The host never reads coded bytes itself; it only
// cuts them where the library says the levels and the held pictures lie.
#pragma once

#include <qelenc/context.h>

#include <cstdint>
#include <vector>

namespace qelenc_tool {

struct CodedLevel {
    int64_t bytes = 0;
    int quantiser = 0;  // 0: not coded (or not known)
    bool key = false;
};

struct CodedChunk {
    std::vector<uint8_t> data;
    std::vector<CodedLevel> levels;  // empty: nothing coded
    bool key = false;
};

// The chunk of `bytes` as the library described it.
CodedChunk WholeChunk(const std::vector<uint8_t> &bytes, const qelenc_frame_result &result);

// Under frame pairing: the held frame's pictures (`held`, empty where a
// level holds one picture) and the rest (`current`), cut where the library
// says each level's held picture ends. A frame with a level-size table gives
// two chunks with tables of their own.
void SplitHeld(const std::vector<uint8_t> &bytes, const qelenc_frame_result &result, CodedChunk *held,
               CodedChunk *current);

// The chunk of the given levels' data behind a level-size table.
std::vector<uint8_t> JoinChunk(const std::vector<std::vector<uint8_t>> &levels);

} // namespace qelenc_tool
