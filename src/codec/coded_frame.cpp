#include "codec/coded_frame.h"

#include <cstring>

namespace qelenc::codec {

namespace {

// The third byte of a start code: its last six bits, then the temporal
// reference's first two.
constexpr uint8_t kStartThirdMask = 0xFC;
constexpr uint8_t kStartThird = 0x80;

// From the start code: 22 bits of it and 8 of temporal reference, then
// PTYPE, whose bits 6 to 8 (from 1) name the source format and bit 9 the
// coding type (0 intra); format 7 is PLUSPTYPE: UFEP (3 bits), OPPTYPE (18,
// only when UFEP is 1), then MPPTYPE, whose first 3 bits are the picture
// type (0 intra).
constexpr uint32_t kPtypeBit = 30;
constexpr uint32_t kFormatBit = kPtypeBit + 5;
constexpr uint32_t kCodingTypeBit = kPtypeBit + 8;
constexpr uint32_t kExtendedFormat = 7;
constexpr uint32_t kUfepBits = 3;
constexpr uint32_t kOpptypeBits = 18;
constexpr uint32_t kPictureTypeBits = 3;

// `count` bits from bit `at` (most significant first); false past `size`.
bool ReadBits(const uint8_t *data, uint32_t size, uint32_t at, uint32_t count, uint32_t *value) {
    if (at + count > 8 * size) {
        return false;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i, ++at) {
        v = (v << 1) | ((data[at / 8] >> (7 - at % 8)) & 1u);
    }
    *value = v;
    return true;
}

PictureKind KindAt(const uint8_t *data, uint32_t size) {
    uint32_t format = 0, bit = 0;
    if (!ReadBits(data, size, kFormatBit, 3, &format) || format == 0) {
        return PictureKind::None;
    }
    if (format != kExtendedFormat) {
        if (!ReadBits(data, size, kCodingTypeBit, 1, &bit)) {
            return PictureKind::None;
        }
        return bit == 0 ? PictureKind::Intra : PictureKind::Inter;
    }
    uint32_t ufep = 0, type = 0;
    if (!ReadBits(data, size, kCodingTypeBit, kUfepBits, &ufep)) {
        return PictureKind::None;
    }
    const uint32_t typeBit = kCodingTypeBit + kUfepBits + (ufep == 1 ? kOpptypeBits : 0);
    if (!ReadBits(data, size, typeBit, kPictureTypeBits, &type)) {
        return PictureKind::None;
    }
    return type == 0 ? PictureKind::Intra : PictureKind::Inter;
}

// One level's picture boundaries: where its second picture begins (the
// held picture's end under frame pairing; 0 when it holds fewer than two)
// and its last picture's kind.
struct LevelPictures {
    uint32_t secondStart;
    PictureKind first, last;
};

LevelPictures ScanLevel(const uint8_t *data, uint32_t size) {
    LevelPictures found{0, PictureKind::None, PictureKind::None};
    uint32_t first = size, last = size;
    int starts = 0;
    for (uint32_t at = NextPictureStart(data, size, 0); at < size; at = NextPictureStart(data, size, at + 1)) {
        if (++starts == 1) {
            first = at;
        } else if (starts == 2) {
            found.secondStart = at;
        }
        last = at;
    }
    if (last < size) {
        found.last = KindAt(data + last, size - last);
    }
    if (found.secondStart != 0) {
        found.first = KindAt(data + first, found.secondStart - first);
    }
    return found;
}

} // namespace

LevelTable ReadLevelTable(const uint8_t *data, int32_t size) {
    LevelTable table{};
    if (size < 1 || data[0] < QELENC_LEVEL_TABLE_FIRST || data[0] > QELENC_LEVEL_TABLE_LAST) {
        return table;
    }
    const int reported = data[0] - QELENC_LEVEL_TABLE_BIAS;
    const int levels = reported > QELENC_MAX_LEVELS ? QELENC_MAX_LEVELS : reported;
    int32_t cursor = 1;
    for (int i = 0; i < levels; ++i) {
        if (cursor + QELENC_LEVEL_TABLE_LENGTH_BYTES > size) {
            return LevelTable{};
        }
        const int32_t length = data[cursor] | (data[cursor + 1] << 8);
        cursor += QELENC_LEVEL_TABLE_LENGTH_BYTES;
        if (length > size - cursor) {
            return LevelTable{};
        }
        table.offset[i] = static_cast<uint32_t>(cursor);
        table.bytes[i] = static_cast<uint32_t>(length);
        cursor += length;
    }
    table.count = levels;
    return table;
}

uint32_t NextPictureStart(const uint8_t *data, uint32_t size, uint32_t from) {
    // From zero byte to zero byte: memchr's vector loop skips the coded data
    // between them, where two zero bytes in a row are rare.
    for (uint32_t at = from; at + 2 < size;) {
        const void *zero = std::memchr(data + at, 0, size - 2 - at);
        if (zero == nullptr) {
            break;
        }
        at = static_cast<uint32_t>(static_cast<const uint8_t *>(zero) - data);
        if (data[at + 1] == 0 && (data[at + 2] & kStartThirdMask) == kStartThird) {
            return at;
        }
        ++at;
    }
    return size;
}

PictureKind LastPictureKind(const uint8_t *data, uint32_t size) { return ScanLevel(data, size).last; }

void ReadCodedFrame(const uint8_t *output, uint32_t bytes, bool paired, const uint8_t *askedHeader,
                    int16_t askedQuantiser, bool keyFrame, qelenc_frame_result *result) {
    result->bytes = bytes;
    result->key = keyFrame ? 1 : 0;
    result->levelTable = 0;
    result->heldPictureEnd = 0;
    result->levelCount = 0;
    result->heldKey = 0;
    std::memset(result->levels, 0, sizeof result->levels);
    if (bytes == 0) {
        return;
    }
    const LevelTable table = ReadLevelTable(output, static_cast<int32_t>(bytes));
    result->levelTable = table.count > 0 ? 1 : 0;
    result->levelCount = table.count > 0 ? table.count : 1;

    // Marker 0 asks for one level at CodecParams.quantiser; any other for
    // its count of levels, one quantiser byte each.
    const uint8_t *asked = askedHeader;
    const int askedCount =
        asked == nullptr ? 0 : (asked[0] == 0 ? 1 : (asked[0] & ~QELENC_LEVEL_MARKER_ORDINARY & 0xFF));
    bool everyCodedLevelIntra = true, everyHeldPictureIntra = true;
    bool anyCoded = false, anyHeld = false;
    for (int i = 0; i < result->levelCount; ++i) {
        qelenc_level_result &level = result->levels[i];
        level.offset = table.count > 0 ? table.offset[i] : 0;
        level.bytes = table.count > 0 ? table.bytes[i] : bytes;
        if (i < askedCount && i < QELENC_MAX_LEVELS) {
            const uint8_t q = asked[0] == 0 ? 0 : asked[1 + i];
            level.skipped = asked[0] != 0 && q == QELENC_LEVEL_SKIPPED ? 1 : 0;
            level.quantiser = level.skipped != 0 ? 0 : (asked[0] == 0 ? askedQuantiser : q);
        }
        if (level.bytes == 0) {
            continue;
        }
        const LevelPictures pictures = ScanLevel(output + level.offset, level.bytes);
        if (paired && pictures.secondStart != 0) {
            level.heldPictureEnd = level.offset + pictures.secondStart;
            level.heldKey = pictures.first == PictureKind::Intra ? 1 : 0;
            anyHeld = true;
            everyHeldPictureIntra = everyHeldPictureIntra && level.heldKey != 0;
        }
        // A level whose pictures do not read (not H.263) is as the library
        // decided; one that reads is as the module coded it.
        level.key = pictures.last == PictureKind::Intra || (pictures.last == PictureKind::None && keyFrame) ? 1 : 0;
        anyCoded = true;
        everyCodedLevelIntra = everyCodedLevelIntra && pictures.last == PictureKind::Intra;
    }
    if (table.count == 0) {
        result->heldPictureEnd = result->levels[0].heldPictureEnd;
    }
    if (anyCoded && everyCodedLevelIntra) {
        result->key = 1;
    }
    result->heldKey = anyHeld && everyHeldPictureIntra ? 1 : 0;
}

void DescribeCodedFrame(const CodecState &c, const uint8_t *output, uint32_t bytes, bool keyFrame,
                        qelenc_frame_result *result) {
    ReadCodedFrame(output, bytes, c.settings.framePairing != 0, c.pass.askedHeader, c.pass.askedQuantiser, keyFrame,
                   result);
}

} // namespace qelenc::codec
