// Drives any sequence of the five exported functions with arbitrary headers,
// settings and source bytes, against the mock module answering from the
// fuzz input. The host gives buffers of exactly the sizes its header implies
// (source, colour table, output), so any read or write past them is a
// finding for the sanitizers.
#include <fuzzer/FuzzedDataProvider.h>

#include <qelenc/encoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/reset.h"
#include "mock_access.h"

namespace {

mock::MockHandle h263;
mock::MockHandle tmsl;
FuzzedDataProvider *input = nullptr;

constexpr size_t kOutputBytes = 65536;

// ENC_Frame's answer, from the input: the failure value, a level-size table
// (whose stated lengths may run past the size returned), or a size with a
// few bytes of the input at the start of the buffer.
uint16_t FuzzFrame(CodecParams *, uint8_t *output, int32_t, void *) {
    if (input->remaining_bytes() == 0) {
        return 100;
    }
    switch (input->ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        return 0xFFFF;
    case 1:
    case 2: {
        const int levels = input->ConsumeIntegralInRange<int>(0, 14);
        size_t at = 0;
        output[at++] = static_cast<uint8_t>(levels + 2);
        for (int i = 0; i < levels; ++i) {
            const uint16_t length = input->ConsumeIntegralInRange<uint16_t>(0, 600);
            output[at++] = static_cast<uint8_t>(length);
            output[at++] = static_cast<uint8_t>(length >> 8);
            std::memset(output + at, 0x5A, length);
            at += length;
        }
        const int slack = input->ConsumeIntegralInRange<int>(-8, 8);
        const long size = static_cast<long>(at) + (input->ConsumeBool() ? slack : 0);
        return static_cast<uint16_t>(size < 0 ? 0 : size);
    }
    default: {
        const uint16_t result = input->ConsumeBool() ? input->ConsumeIntegralInRange<uint16_t>(0, 4096)
                                                     : input->ConsumeIntegral<uint16_t>();
        if (result != 0xFFFF) {
            std::vector<uint8_t> bytes = input->ConsumeBytes<uint8_t>(std::min<size_t>(result, 8));
            if (!bytes.empty()) {
                std::memcpy(output, bytes.data(), bytes.size());
            }
        }
        return result;
    }
    }
}

const uint32_t kCompressions[] = {BI_RGB, BI_BITFIELDS, BI_RLE8, QELENC_SOURCE_YV12, QELENC_SOURCE_YUY2,
                                  QELENC_SOURCE_UYVY, QELENC_SOURCE_CYUV, QELENC_SOURCE_QCIY};
const uint16_t kBitCounts[] = {0, 1, 4, 6, 8, 12, 16, 24, 32};

// A few input bytes repeated over a whole buffer: what the bytes are matters
// little to the library's memory safety, so the input is spent on decisions.
void Spread(const std::vector<uint8_t> &seed, uint8_t *to, size_t size) {
    for (size_t i = 0; i < size && !seed.empty(); ++i) {
        to[i] = static_cast<uint8_t>(seed[i % seed.size()] + i / seed.size());
    }
}

struct Header {
    std::vector<uint8_t> bytes;  // the header, then its colour table
    BITMAPINFOHEADER *get() { return reinterpret_cast<BITMAPINFOHEADER *>(bytes.data()); }
};

// The geometry the library takes: the low 16 bits, when they pass its checks.
bool Geometry(const BITMAPINFOHEADER &h, int *width, int *height) {
    int16_t w = static_cast<int16_t>(h.biWidth), ht = static_cast<int16_t>(h.biHeight);
    if (w <= 0 || ht <= 0 || (w & 15) || (ht & 15) || w > 352 || ht > 288) {
        return false;
    }
    *width = w;
    *height = ht;
    return true;
}

Header MakeHeader(int32_t xPels) {
    BITMAPINFOHEADER h{};
    if (input->ConsumeIntegralInRange<int>(0, 15) == 0) {
        h.biWidth = input->ConsumeIntegral<int32_t>();
        h.biHeight = input->ConsumeIntegral<int32_t>();
    } else {
        h.biWidth = 16 * input->ConsumeIntegralInRange<int32_t>(1, 23);
        h.biHeight = 16 * input->ConsumeIntegralInRange<int32_t>(1, 19);
    }
    if (input->ConsumeBool()) {
        h.biCompression = input->PickValueInArray(kCompressions);
        h.biBitCount = input->PickValueInArray(kBitCounts);
    } else {
        h.biCompression = input->ConsumeIntegral<uint32_t>();
        h.biBitCount = input->ConsumeIntegral<uint16_t>();
    }
    h.biSize = input->ConsumeBool() ? 40 : input->ConsumeIntegralInRange<uint32_t>(40, 256);
    h.biClrUsed = input->ConsumeBool() ? 0 : input->ConsumeIntegralInRange<uint32_t>(0, 400);
    h.biXPelsPerMeter = xPels;
    h.biYPelsPerMeter = input->ConsumeBool() ? 0 : 1;
    h.biSizeImage = input->ConsumeIntegralInRange<uint32_t>(0, 352 * 288 * 3);
    // The colour table the header implies: biClrUsed entries, or 2^bits.
    uint32_t entries = h.biClrUsed != 0 ? h.biClrUsed : (h.biBitCount <= 8 ? 1u << h.biBitCount : 0u);
    Header header;
    header.bytes.resize(h.biSize + 4 * std::min<uint32_t>(entries, 256));
    Spread(input->ConsumeBytes<uint8_t>(16), header.bytes.data() + 40, header.bytes.size() - 40);
    std::memcpy(header.bytes.data(), &h, sizeof h);
    return header;
}

// The source bytes the header implies, as offsets from the frame pointer:
// [first, end). YV12 planes may start before the Y plane ends, or apart from
// it, by the gap of biXPelsPerMeter.
void SourceExtent(const BITMAPINFOHEADER &h, long *first, long *end) {
    int w = 0, ht = 0;
    *first = 0;
    *end = 0;
    if (Geometry(h, &w, &ht)) {
        const long pixels = static_cast<long>(w) * ht;
        switch (h.biCompression) {
        case QELENC_SOURCE_YV12: {
            const long gap = 4L * static_cast<int16_t>(static_cast<int16_t>(h.biXPelsPerMeter) - 2);
            const long v = pixels + gap, u = v + pixels / 4 + gap;
            *first = std::min({0L, v, u});
            *end = std::max({pixels, v + pixels / 4, u + pixels / 4});
            break;
        }
        case QELENC_SOURCE_QCIY: *end = pixels * 3 / 2; break;
        case QELENC_SOURCE_YUY2:
        case QELENC_SOURCE_UYVY:
        case QELENC_SOURCE_CYUV: *end = pixels * 2; break;
        default: *end = pixels * std::min<int>(h.biBitCount, 24) / 8; break;
        }
    }
    *end = std::max<long>(*end, static_cast<long>(h.biSizeImage));
}

void ReadSettings(int16_t rates[12]) {
    for (int i = 0; i < 12; ++i) {
        rates[i] = input->ConsumeIntegral<int16_t>();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    h263 = mock::OpenMock(QELENC_MODULE_H263);
    tmsl = mock::OpenMock(QELENC_MODULE_TMSL);
    return h263.state != nullptr && tmsl.state != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider provider(data, size);
    input = &provider;
    qelenc::api::ResetProcessState();
    for (mock::MockHandle *m : {&h263, &tmsl}) {
        m->reset();
        m->state->frameHook = FuzzFrame;
        m->state->initResult = static_cast<int16_t>(provider.ConsumeBool() ? 0 : -provider.ConsumeIntegralInRange<int>(1, 5));
    }
    const int32_t xPels = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<int32_t>(0, 8)
                                                 : provider.ConsumeIntegral<int32_t>();
    std::vector<uint8_t> output(kOutputBytes);
    // Two headers for the whole input, so that runs last for many frames and
    // still change format now and then.
    Header headers[2] = {MakeHeader(xPels), MakeHeader(xPels)};

    for (int op = 0; op < 256 && provider.remaining_bytes() > 0; ++op) {
        switch (provider.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
            SetEnc(provider.ConsumeIntegral<int32_t>(), provider.ConsumeIntegral<int32_t>(),
                   provider.ConsumeIntegralInRange<int32_t>(0, 1), provider.ConsumeIntegral<int32_t>(),
                   provider.ConsumeIntegral<int32_t>());
            break;
        case 1: {
            int16_t rates[12];
            ReadSettings(rates);
            SetEncEx(provider.ConsumeIntegralInRange<int32_t>(-1, 13), rates, provider.ConsumeIntegral<int32_t>(),
                     provider.ConsumeIntegral<int32_t>(), provider.ConsumeIntegralInRange<int32_t>(0, 1),
                     provider.ConsumeIntegral<int32_t>(), provider.ConsumeIntegral<int32_t>(),
                     provider.ConsumeFloatingPoint<float>(), provider.ConsumeIntegralInRange<int32_t>(-1, 3));
            break;
        }
        case 2: {
            Header &header = headers[provider.ConsumeIntegralInRange<int>(0, 7) == 0 ? 1 : 0];
            BITMAPINFOHEADER out{};
            out.biCompression = provider.ConsumeBool() ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL;
            InitFrameEncoder(header.get(), &out);
            break;
        }
        case 3:
            CloseEncoder();
            break;
        default: {
            Header &header = headers[provider.ConsumeIntegralInRange<int>(0, 7) == 0 ? 1 : 0];
            header.get()->biYPelsPerMeter = provider.ConsumeBool() ? 0 : 1;
            BITMAPINFOHEADER out{};
            out.biCompression = provider.ConsumeBool() ? QELENC_CODEC_H263 : QELENC_CODEC_TMSL;
            long first = 0, end = 0;
            SourceExtent(*header.get(), &first, &end);
            std::vector<uint8_t> source(static_cast<size_t>(end - first) + 1);
            Spread(provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 16)), source.data(),
                   source.size());
            output[0] = provider.ConsumeBool() ? '!' : 0;
            // One byte spare at the end keeps a zero-sized frame's pointer valid.
            // Mostly delta frames of step 1 (also once the input runs out).
            int32_t step = 1;
            switch (provider.ConsumeIntegralInRange<int>(0, 5)) {
            case 4: step = 0; break;
            case 5: step = provider.ConsumeIntegral<int32_t>(); break;
            default: break;
            }
            EncFrame(header.get(), &out, source.data() - first, output.data(), step);
            break;
        }
        }
    }
    CloseEncoder();
    return 0;
}
