#include "levels.h"

#include <cstdio>

#include "avi.h"

namespace qelenc_tool {

bool SplitChunk(const std::vector<uint8_t> &chunk, std::vector<std::vector<uint8_t>> *levels) {
    levels->clear();
    if (chunk.empty() || chunk[0] < 3 || chunk[0] > 14) {
        return false;
    }
    const int count = chunk[0] - 2;
    size_t at = 1;
    for (int i = 0; i < count; ++i) {
        if (at + 2 > chunk.size()) {
            return false;
        }
        const size_t length = chunk[at] | (chunk[at + 1] << 8);
        at += 2;
        if (at + length > chunk.size()) {
            return false;
        }
        levels->emplace_back(chunk.begin() + static_cast<long>(at), chunk.begin() + static_cast<long>(at + length));
        at += length;
    }
    return true;
}

void LevelTally::Add(const std::vector<uint8_t> &chunk) {
    std::vector<std::vector<uint8_t>> levels;
    if (!SplitChunk(chunk, &levels)) {
        return;
    }
    if (levels.size() > bytes_.size()) {
        bytes_.resize(levels.size(), 0);
        coded_.resize(levels.size(), 0);
    }
    for (size_t i = 0; i < levels.size(); ++i) {
        bytes_[i] += levels[i].size();
        coded_[i] += levels[i].empty() ? 0 : 1;
    }
}

void LevelTally::Print(long frames, double fps) const {
    for (size_t i = 0; i < bytes_.size(); ++i) {
        std::printf("  level %zu: %.1f kbit/s, %ld coded, %ld skipped\n", i, bytes_[i] * 8.0 * fps / frames / 1000.0,
                    coded_[i], frames - coded_[i]);
    }
}

int SplitLevels(const std::string &path) {
    std::vector<Chunk> chunks;
    uint32_t fourcc = 0;
    int width = 0, height = 0;
    double fps = 15;
    std::string error;
    if (!ReadAvi(path, &chunks, &fourcc, &width, &height, &fps, &error)) {
        std::fprintf(stderr, "qelenc: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::vector<Chunk>> perLevel;
    for (const Chunk &chunk : chunks) {
        std::vector<std::vector<uint8_t>> levels;
        if (!SplitChunk(chunk.data, &levels)) {
            levels.clear();  // a frame without a table: nothing for any level
        }
        if (levels.size() > perLevel.size()) {
            // A level that appears late has no pictures before.
            perLevel.resize(levels.size(), std::vector<Chunk>(perLevel.empty() ? 0 : perLevel[0].size()));
        }
        for (size_t i = 0; i < perLevel.size(); ++i) {
            Chunk out;
            if (i < levels.size()) {
                out.data = levels[i];
            }
            out.key = chunk.key && !out.data.empty();
            perLevel[i].push_back(std::move(out));
        }
    }
    if (perLevel.empty()) {
        std::fprintf(stderr, "qelenc: '%s' holds no multi-level frames\n", path.c_str());
        return 1;
    }
    const std::string stem = path.size() > 4 && path.compare(path.size() - 4, 4, ".avi") == 0
                                 ? path.substr(0, path.size() - 4)
                                 : path;
    for (size_t i = 0; i < perLevel.size(); ++i) {
        const std::string name = stem + ".L" + std::to_string(i) + ".avi";
        if (!WriteH263Avi(name, perLevel[i], width, height, fps, &error)) {
            std::fprintf(stderr, "qelenc: %s\n", error.c_str());
            return 1;
        }
        long coded = 0;
        for (const Chunk &c : perLevel[i]) {
            coded += c.data.empty() ? 0 : 1;
        }
        std::printf("qelenc: %s: %zu frames, %ld with a picture\n", name.c_str(), perLevel[i].size(), coded);
    }
    return 0;
}

} // namespace qelenc_tool
