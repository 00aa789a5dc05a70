/*
 * Turns one coded frame's bytes and the per-level results into chunks. WholeChunk keeps the bytes
 * as they are, while SplitHeld cuts each level into a held and a current part and, for a frame
 * with a level table, has JoinChunk build a new table for each half. Nothing is kept between
 * calls.
 */
#include "coded_chunk.h"

namespace qelenc_tool {

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Slice(const Bytes &bytes, uint32_t from, uint32_t to) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// A chunk's key: every level that has data coded intra, and one at least.
bool EveryCodedLevelKey(const std::vector<CodedLevel> &levels) {
    bool any = false;
    for (const CodedLevel &l : levels) {
        if (l.bytes > 0 && !l.key) {
            return false;
        }
        any = any || l.bytes > 0;
    }
    return any;
}

CodedLevel LevelOf(int64_t bytes, const qelenc_level_result &l, bool key) {
    CodedLevel level;
    level.bytes = bytes;
    // Both halves of a split level are given the same result, so a half without bytes must not
    // take over its quantiser or key flag.
    level.quantiser = bytes > 0 ? l.quantiser : 0;
    level.key = bytes > 0 && key;
    return level;
}

} // namespace

CodedChunk WholeChunk(const Bytes &bytes, const qelenc_frame_result &result) {
    CodedChunk chunk;
    chunk.data = bytes;
    for (int i = 0; i < result.levelCount; ++i) {
        const qelenc_level_result &l = result.levels[i];
        chunk.levels.push_back(LevelOf(l.bytes, l, l.key != 0));
    }
    chunk.key = result.key != 0;
    return chunk;
}

void SplitHeld(const Bytes &bytes, const qelenc_frame_result &result, CodedChunk *held, CodedChunk *current) {
    *held = CodedChunk{};
    *current = CodedChunk{};
    std::vector<Bytes> heldLevels, currentLevels;
    for (int i = 0; i < result.levelCount; ++i) {
        const qelenc_level_result &l = result.levels[i];
        // A frame without a table is one level of all its bytes, the table
        // bytes of a frame with one lie outside every level.
        const uint32_t end = l.offset + l.bytes;
        // heldPictureEnd counts from the start of the frame, as offset does. With offset 3, bytes
        // 100 and heldPictureEnd 43, the held part is 3 to 43 (40 bytes) and the current part 43
        // to 103 (60 bytes); with 0 the held part is empty.
        const uint32_t cut = l.heldPictureEnd != 0 ? l.heldPictureEnd : l.offset;
        heldLevels.push_back(Slice(bytes, l.offset, cut));
        currentLevels.push_back(Slice(bytes, cut, end));
        held->levels.push_back(LevelOf(cut - l.offset, l, l.heldKey != 0));
        current->levels.push_back(LevelOf(end - cut, l, l.key != 0));
    }
    if (result.levelTable != 0) {
        held->data = JoinChunk(heldLevels);
        current->data = JoinChunk(currentLevels);
    } else if (result.levelCount > 0) {
        held->data = heldLevels[0];
        current->data = currentLevels[0];
    }
    held->key = EveryCodedLevelKey(held->levels);
    current->key = EveryCodedLevelKey(current->levels);
    // No level holds a held picture: the held frame's slot stays empty.
    bool anyHeld = false;
    // The data cannot tell this: with a table, two empty levels still join to 5 bytes.
    for (const CodedLevel &l : held->levels) {
        anyHeld = anyHeld || l.bytes > 0;
    }
    if (!anyHeld) {
        *held = CodedChunk{};
    }
}

Bytes JoinChunk(const std::vector<Bytes> &levels) {
    Bytes chunk{static_cast<uint8_t>(levels.size() + QELENC_LEVEL_TABLE_BIAS)};
    for (const Bytes &data : levels) {
        // Low byte first: 300 bytes are written as 44, 1. Two bytes hold lengths up to 65535.
        chunk.push_back(static_cast<uint8_t>(data.size()));
        chunk.push_back(static_cast<uint8_t>(data.size() >> 8));
        chunk.insert(chunk.end(), data.begin(), data.end());
    }
    return chunk;
}

} // namespace qelenc_tool
