// Drives any sequence of the five exported functions with arbitrary headers,
// settings and source bytes, against the mock module answering from the
// fuzz input: it may fail ENC_Init, withhold or withdraw its frame buffers,
// or call back into the library. The host gives buffers of exactly the sizes
// that the header documents (source, colour table, an output buffer of the
// documented minimum), on the heap or ending at an inaccessible page, so any
// read or write past them is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <qelenc/encoder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "api/reset.h"
#include "guarded_buffer.h"
#include "mock_access.h"

namespace {

mock::MockHandle h263;
mock::MockHandle tmsl;
FuzzedDataProvider *input = nullptr;

constexpr size_t kOutputBytes = QELENC_OUTPUT_BUFFER_BYTES;

// ENC_Frame's answer, from the input: the failure value, a level-size table
// (whose stated lengths may run past the size returned), or a size with a
// few bytes of the input at the start of the buffer.
uint16_t FuzzFrame(CodecParams *params, uint8_t *output, int32_t, void *) {
    if (input->remaining_bytes() == 0) {
        return 100;
    }
    switch (input->ConsumeIntegralInRange<int>(0, 6)) {
    case 0:
        return QELENC_MODULE_FAILED;
    case 5:
        // Calls that the library refuses from inside a module.
        CloseEncoder();
        EncFrame(nullptr, nullptr, nullptr, output, 0);
        return 100;
    case 6:
        // A frame buffer withdrawn for the frames to come.
        switch (input->ConsumeIntegralInRange<int>(0, 2)) {
        case 0: params->planesA->y = nullptr; break;
        case 1: params->planesB->v = nullptr; break;
        default: params->planesA = nullptr; break;
        }
        return 100;
    case 1:
    case 2: {
        const int levels = input->ConsumeIntegralInRange<int>(0, 14);
        size_t at = 0;
        output[at++] = static_cast<uint8_t>(levels + QELENC_LEVEL_TABLE_BIAS);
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
        if (result != QELENC_MODULE_FAILED) {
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

// The geometry the library takes.
bool Geometry(const BITMAPINFOHEADER &h, int *width, int *height) {
    if (h.biWidth <= 0 || h.biHeight <= 0 || (h.biWidth & 15) || (h.biHeight & 15) || h.biWidth > 352 ||
        h.biHeight > 288) {
        return false;
    }
    *width = h.biWidth;
    *height = h.biHeight;
    return true;
}

// Bytes that a host hands over, either on the heap or ending at an
// inaccessible page.
class HostBytes {
public:
    HostBytes(size_t size, bool guarded) {
        if (guarded) {
            guarded_ = std::make_unique<testing_support::GuardedBuffer>(size);
            data_ = guarded_->data();
        } else {
            heap_.resize(size);
            data_ = heap_.data();
        }
    }
    uint8_t *data() { return data_; }

private:
    std::unique_ptr<testing_support::GuardedBuffer> guarded_;
    std::vector<uint8_t> heap_;
    uint8_t *data_ = nullptr;
};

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
    switch (input->ConsumeIntegralInRange<int>(0, 3)) {
    case 0: h.biSize = input->ConsumeIntegral<uint32_t>(); break;
    case 1: h.biSize = input->ConsumeIntegralInRange<uint32_t>(0, 256); break;
    default: h.biSize = 40; break;
    }
    h.biClrUsed = input->ConsumeBool() ? 0 : input->ConsumeIntegralInRange<uint32_t>(0, 400);
    if (input->ConsumeIntegralInRange<int>(0, 7) == 0) {
        h.biClrUsed = input->ConsumeIntegral<uint32_t>();
    }
    h.biXPelsPerMeter = xPels;
    h.biYPelsPerMeter = input->ConsumeBool() ? 0 : 1;
    h.biSizeImage = input->ConsumeIntegralInRange<uint32_t>(0, 352 * 288 * 3);
    // The colour table that the header documents, and no more: a whole
    // header of biSize bytes, then biClrUsed entries (2^bits for 0), of which
    // a depth indexes 2^bits at most.
    Header header;
    size_t bytes = sizeof h;
    if (h.biSize >= 40 && h.biSize <= 124 && h.biBitCount <= 8) {
        const uint32_t indexable = 1u << h.biBitCount;
        const uint32_t entries = h.biClrUsed != 0 ? std::min(h.biClrUsed, indexable) : indexable;
        bytes = h.biSize + 4 * static_cast<size_t>(entries);
    }
    header.bytes.resize(bytes);
    Spread(input->ConsumeBytes<uint8_t>(16), header.bytes.data() + sizeof h, header.bytes.size() - sizeof h);
    std::memcpy(header.bytes.data(), &h, sizeof h);
    return header;
}

// The source bytes that the header documents: the frame's bytes or
// biSizeImage, whichever is larger. A YV12 gap counts only within
// biSizeImage, so a gap that the header's biXPelsPerMeter asks for but its
// biSizeImage does not hold gets no bytes.
size_t SourceBytes(const BITMAPINFOHEADER &h) {
    int w = 0, ht = 0;
    size_t frame = 0;
    if (Geometry(h, &w, &ht)) {
        const size_t pixels = static_cast<size_t>(w) * ht;
        switch (h.biCompression) {
        case QELENC_SOURCE_YV12:
        case QELENC_SOURCE_QCIY: frame = pixels * 3 / 2; break;
        case QELENC_SOURCE_YUY2:
        case QELENC_SOURCE_UYVY:
        case QELENC_SOURCE_CYUV: frame = pixels * 2; break;
        default: frame = pixels * std::min<int>(h.biBitCount, 24) / 8; break;
        }
    }
    return std::max<size_t>(frame, h.biSizeImage);
}

void ReadSettings(int16_t rates[QELENC_MAX_LEVELS]) {
    for (int i = 0; i < QELENC_MAX_LEVELS; ++i) {
        rates[i] = input->ConsumeIntegral<int16_t>();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    h263 = mock::OpenMock(QELENC_MODULE_H263);
    tmsl = mock::OpenMock(QELENC_MODULE_TMSL);
    if (h263.state == nullptr || tmsl.state == nullptr) {
        std::fprintf(stderr, "host_fuzzer: the mock modules " QELENC_MODULE_H263 " and " QELENC_MODULE_TMSL
                             " cannot be loaded: put their folder on LD_LIBRARY_PATH\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider provider(data, size);
    input = &provider;
    qelenc::api::ResetProcessState();
    for (mock::MockHandle *m : {&h263, &tmsl}) {
        m->reset();
        m->state->frameHook = FuzzFrame;
        m->state->initResult = static_cast<int16_t>(provider.ConsumeBool() ? 0 : -provider.ConsumeIntegralInRange<int>(1, 5));
        m->state->supplyPlanes = provider.ConsumeIntegralInRange<int>(0, 7) != 0 ? 1 : 0;
    }
    const int32_t xPels = provider.ConsumeBool() ? provider.ConsumeIntegralInRange<int32_t>(0, 8)
                                                 : provider.ConsumeIntegral<int32_t>();
    HostBytes output(kOutputBytes, provider.ConsumeBool());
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
            int16_t rates[QELENC_MAX_LEVELS];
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
            // One byte at least keeps a zero-sized frame's pointer valid.
            const size_t bytes = std::max<size_t>(SourceBytes(*header.get()), 1);
            HostBytes source(bytes, provider.ConsumeIntegralInRange<int>(0, 3) == 0);
            Spread(provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 16)), source.data(),
                   bytes);
            output.data()[0] = provider.ConsumeBool() ? QELENC_REPORT_MARKER : 0;
            // Mostly delta frames of step 1 (also once the input runs out).
            int32_t step = 1;
            switch (provider.ConsumeIntegralInRange<int>(0, 5)) {
            case 4: step = 0; break;
            case 5: step = provider.ConsumeIntegral<int32_t>(); break;
            default: break;
            }
            EncFrame(header.get(), &out, source.data(), output.data(), step);
            break;
        }
        }
    }
    CloseEncoder();
    return 0;
}
