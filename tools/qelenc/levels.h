// Multi-level (TMSL) streams: each chunk begins with the level-size table,
// m + 2 and then a 16-bit length and the data of each of the m levels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outputs.h"

namespace qelenc_tool {

// The levels of one chunk; false when the chunk holds no table that fits.
bool SplitChunk(const std::vector<uint8_t> &chunk, std::vector<std::vector<uint8_t>> *levels);

// The chunk of the given levels' data.
std::vector<uint8_t> JoinChunk(const std::vector<std::vector<uint8_t>> &levels);

// Under frame pairing a level codes the held picture in front of the
// current one: splits one level's data into the held frame's picture (empty
// when the data holds one picture or none) and the rest.
void SplitPair(const std::vector<uint8_t> &data, std::vector<uint8_t> *held, std::vector<uint8_t> *current);

// `qelenc split [-y|-n] FILE.avi`: FILE.L0.avi, FILE.L1.avi, ... one H.263
// AVI per level, with empty frames where the level was not coded, a key flag
// on every intra picture.
int SplitLevels(const std::string &path, Overwrite overwrite);

} // namespace qelenc_tool
