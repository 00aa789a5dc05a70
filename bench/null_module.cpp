// A codec module that returns at once: what EncFrame costs the host without
// any compression. Built as EN263_32.DLL in a folder of its own.
#include <qelenc/codec_module.h>

#include <vector>

#define MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::vector<uint8_t> bufferA, bufferB;

void Fill(std::vector<uint8_t> &buffer, PlaneSet *planes, int width, int height) {
    const size_t luma = static_cast<size_t>(width + 32) * height;
    const size_t chroma = static_cast<size_t>(width / 2 + 16) * (height / 2);
    buffer.assign(luma + 2 * chroma, 0);
    planes->y = buffer.data();
    planes->u = planes->y + luma;
    planes->v = planes->u + chroma;
}
} // namespace

MODULE_EXPORT int16_t ENC_Init(CodecParams *params) {
    Fill(bufferA, params->planesA, params->width, params->height);
    Fill(bufferB, params->planesB, params->width, params->height);
    return 0;
}

MODULE_EXPORT uint16_t ENC_Frame(CodecParams *, uint8_t *outputBuffer, int32_t) {
    outputBuffer[0] = 0;
    return 1;
}

MODULE_EXPORT void ENC_Finish() {}
