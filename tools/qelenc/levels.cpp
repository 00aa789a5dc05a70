#include "levels.h"

#include <qelenc/context.h>

#include <cstdio>
#include <vector>

#include "avi.h"
#include "coded_chunk.h"
#include "frame_size.h"

namespace qelenc_tool {

namespace {

// Frames of a level split out of a file, and what could not be.
struct SplitResult {
    std::vector<std::vector<Chunk>> perLevel;
    long tableless = 0;        // chunks with data and no level table that fits
    long firstTableless = -1;  // the first such chunk's frame
};

// The chunks of a multi-level file shared out to their levels.
SplitResult SplitChunks(const std::vector<Chunk> &chunks) {
    SplitResult result;
    std::vector<std::vector<Chunk>> &perLevel = result.perLevel;
    for (size_t frame = 0; frame < chunks.size(); ++frame) {
        const Chunk &chunk = chunks[frame];
        // Read as under frame pairing: a held picture coded in front of
        // this one (a file whose pairs were not put back in their slots)
        // goes back into the empty slot before.
        qelenc_frame_result read{};
        read.size = sizeof read;
        qelenc_read_coded_frame(chunk.data.data(), static_cast<uint32_t>(chunk.data.size()), 1, &read);
        if (read.levelTable == 0) {
            // A frame without a table: nothing for any level. An empty chunk
            // is a frame the run did not code; one with data lost it.
            read.levelCount = 0;
            if (!chunk.data.empty()) {
                result.firstTableless = result.tableless == 0 ? static_cast<long>(frame) : result.firstTableless;
                ++result.tableless;
            }
        }
        const size_t levels = static_cast<size_t>(read.levelCount);
        if (levels > perLevel.size()) {
            // A level that appears late has no pictures before.
            perLevel.resize(levels, std::vector<Chunk>(perLevel.empty() ? 0 : perLevel[0].size()));
        }
        for (size_t i = 0; i < perLevel.size(); ++i) {
            Chunk out;
            if (i < levels) {
                const qelenc_level_result &l = read.levels[i];
                const auto from = chunk.data.begin() + static_cast<long>(l.offset);
                const auto cut = chunk.data.begin() + static_cast<long>(l.heldPictureEnd != 0 ? l.heldPictureEnd : l.offset);
                const auto end = from + static_cast<long>(l.bytes);
                if (cut != from && !perLevel[i].empty() && perLevel[i].back().data.empty()) {
                    perLevel[i].back().data.assign(from, cut);
                    perLevel[i].back().key = l.heldKey != 0;
                    out.data.assign(cut, end);
                } else {
                    out.data.assign(from, end);
                }
                out.key = !out.data.empty() && l.key != 0;
            }
            perLevel[i].push_back(std::move(out));
        }
    }
    return result;
}

} // namespace

int SplitLevels(const std::string &path, Overwrite overwrite) {
    std::vector<Chunk> chunks;
    uint32_t fourcc = 0;
    int width = 0, height = 0;
    double fps = 15;
    int64_t missing = 0;
    std::string error;
    if (!ReadAvi(path, &chunks, &fourcc, &width, &height, &fps, &missing, &error)) {
        std::fprintf(stderr, "qelenc: %s\n", error.c_str());
        return 1;
    }
    // The level files take the input's frame size: one the library cannot
    // have coded is the input's fault, found before anything is written.
    if (!LibraryTakesSize(width, height)) {
        std::fprintf(stderr,
                     "qelenc: '%s' has a bad header: its frames are %dx%d, not multiples of 16 up to 352x288\n",
                     path.c_str(), width, height);
        return 1;
    }
    // The level files' clock: a rate no video has is the header's too.
    constexpr double kLowestFps = 1, kHighestFps = 1000;
    if (!(fps >= kLowestFps && fps <= kHighestFps)) {
        std::fprintf(stderr, "qelenc: '%s' has a bad header: its frame rate %g lies outside 1 to 1000\n", path.c_str(),
                     fps);
        return 1;
    }
    const SplitResult split = SplitChunks(chunks);
    const std::vector<std::vector<Chunk>> &perLevel = split.perLevel;
    if (perLevel.empty()) {
        std::fprintf(stderr, "qelenc: '%s' holds no multi-level frames\n", path.c_str());
        return 1;
    }
    const std::string stem = path.size() > 4 && path.compare(path.size() - 4, 4, ".avi") == 0
                                 ? path.substr(0, path.size() - 4)
                                 : path;
    std::vector<std::string> names;
    for (size_t i = 0; i < perLevel.size(); ++i) {
        names.push_back(stem + ".L" + std::to_string(i) + ".avi");
    }
    if (!MayWriteAll(names, path, overwrite, &error)) {
        std::fprintf(stderr, "qelenc: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < perLevel.size(); ++i) {
        if (!WriteH263Avi(names[i], perLevel[i], width, height, fps, &error)) {
            std::fprintf(stderr, "qelenc: %s\n", error.c_str());
            return 1;
        }
        long coded = 0, keys = 0;
        for (const Chunk &c : perLevel[i]) {
            coded += c.data.empty() ? 0 : 1;
            keys += c.key ? 1 : 0;
        }
        std::printf("qelenc: %s: %zu frames, %ld with a picture, %ld key\n", names[i].c_str(), perLevel[i].size(),
                    coded, keys);
    }
    // Frames whose pictures are not in the level files: told with their
    // counts, and the split fails.
    if (split.tableless > 0) {
        std::fprintf(stderr,
                     "qelenc: '%s' is damaged: %ld frames hold data but no level table that fits (the first is "
                     "frame %ld); their pictures are lost\n",
                     path.c_str(), split.tableless, split.firstTableless);
    }
    if (missing > 0) {
        std::fprintf(stderr,
                     "qelenc: '%s' is cut short: its header counts %lld frames, %zu could be read; %lld are lost\n",
                     path.c_str(), static_cast<long long>(missing + static_cast<int64_t>(chunks.size())),
                     chunks.size(), static_cast<long long>(missing));
    }
    return split.tableless > 0 || missing > 0 ? 1 : 0;
}

} // namespace qelenc_tool
