// Multi-level (TMSL) streams: each chunk begins with the level-size table,
// m + 2 and then a 16-bit length and the data of each of the m levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelenc_tool {

// The levels of one chunk; false when the chunk holds no table that fits.
bool SplitChunk(const std::vector<uint8_t> &chunk, std::vector<std::vector<uint8_t>> *levels);

// Per level over a run: bytes and coded frames.
class LevelTally {
public:
    void Add(const std::vector<uint8_t> &chunk);
    void Print(long frames, double fps) const;

private:
    std::vector<uint64_t> bytes_;
    std::vector<long> coded_;
};

// `qelenc split FILE.avi`: FILE.L0.avi, FILE.L1.avi, ... one H.263 AVI per
// level, with empty frames where the level was not coded.
int SplitLevels(const std::string &path);

} // namespace qelenc_tool
