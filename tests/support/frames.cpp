/*
 * Builds the bitmap headers and source bytes that tests hand to the encoder, with InputHeader
 * taking its image size from SourceBytes so that size and format agree.
 */
#include "frames.h"

#include <cstring>

namespace testing_support {

uint32_t SourceBytes(const BITMAPINFOHEADER &header) {
    const uint32_t pixels = static_cast<uint32_t>(header.biWidth) * static_cast<uint32_t>(header.biHeight);
    switch (header.biCompression) {
    case QELENC_SOURCE_YV12:
    case QELENC_SOURCE_QCIY:
        // Twelve bits per pixel: 176 x 144 gives 25344 * 3 / 2 = 38016 bytes.
        return pixels * 3 / 2;
    case QELENC_SOURCE_YUY2:
    case QELENC_SOURCE_UYVY:
    case QELENC_SOURCE_CYUV:
        return pixels * 2;
    default:
        return pixels * header.biBitCount / 8;
    }
}

BITMAPINFOHEADER InputHeader(int32_t width, int32_t height, uint16_t bitCount, uint32_t compression) {
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    header.biSize = sizeof header;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = bitCount;
    header.biCompression = compression;
    // Otherwise biSizeImage stays 0, since a negative dimension would wrap in the unsigned
    // product.
    if (width > 0 && height > 0) {
        header.biSizeImage = SourceBytes(header);
    }
    return header;
}

BITMAPINFOHEADER OutputHeader(uint32_t codec) {
    BITMAPINFOHEADER header;
    std::memset(&header, 0x5A, sizeof header);
    header.biCompression = codec;
    return header;
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    // The added 1 gives seed 0 a nonzero start; from zero, the shifts and xors below would yield
    // nothing but zeros.
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

} // namespace testing_support
