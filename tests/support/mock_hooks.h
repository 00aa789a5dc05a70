// Answers for the mock module computed from the level header it was given.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "mock_module.h"

namespace testing_support {

// Per ENC_Frame call, the byte length of each level; a level whose header
// byte is 30 gets 0. The module answers with the level-size table
// (m + 2, then a 16-bit length and that many bytes per level). Calls past the
// script repeat its last row; a row of one value 0xFFFF fails the call.
struct LevelTableScript {
    std::vector<std::vector<int>> lengths;
    int calls = 0;
};

inline uint16_t LevelTableHook(CodecParams *, uint8_t *output, int32_t, void *context) {
    auto *script = static_cast<LevelTableScript *>(context);
    const size_t row = static_cast<size_t>(script->calls) < script->lengths.size()
                           ? static_cast<size_t>(script->calls)
                           : script->lengths.size() - 1;
    script->calls += 1;
    const std::vector<int> &lengths = script->lengths[row];
    if (lengths.size() == 1 && lengths[0] == QELENC_MODULE_FAILED) {
        return QELENC_MODULE_FAILED;
    }
    uint8_t header[16];
    std::memcpy(header, output, sizeof header);
    const int levels = static_cast<int>(lengths.size());
    int at = 0;
    output[at++] = static_cast<uint8_t>(levels + QELENC_LEVEL_TABLE_BIAS);
    for (int i = 0; i < levels; ++i) {
        const int length = header[1 + i] == QELENC_LEVEL_SKIPPED ? 0 : lengths[i];
        output[at++] = static_cast<uint8_t>(length);
        output[at++] = static_cast<uint8_t>(length >> 8);
        std::memset(output + at, 0xEE, static_cast<size_t>(length));
        at += length;
    }
    return static_cast<uint16_t>(at);
}

// A module without a level-size table whose frame size falls with the
// quantiser of header byte 1 (or of CodecParams under H.263): numerator / q
// bytes, 0 for a skipped level (byte 30). It leaves the header in place.
// Calls failFrom to failUntil - 1 fail (failUntil -1: every call from
// failFrom on).
struct QuantiserScript {
    int numerator = 0;
    bool fromParams = false;
    int failFrom = -1;
    int failUntil = -1;
    int calls = 0;
};

inline uint16_t QuantiserHook(CodecParams *params, uint8_t *output, int32_t, void *context) {
    auto *script = static_cast<QuantiserScript *>(context);
    const int call = script->calls++;
    if (script->failFrom >= 0 && call >= script->failFrom && (script->failUntil < 0 || call < script->failUntil)) {
        return QELENC_MODULE_FAILED;
    }
    const int q = script->fromParams ? params->quantiser : output[1];
    if (q == QELENC_LEVEL_SKIPPED) {
        return 0;
    }
    return static_cast<uint16_t>(script->numerator / q);
}

} // namespace testing_support
