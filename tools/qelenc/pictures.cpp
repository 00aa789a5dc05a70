#include "pictures.h"

#include <cstring>

namespace qelenc_tool {

namespace {

class BitReader {
public:
    BitReader(const uint8_t *data, size_t size) : data_(data), bits_(size * 8) {}
    // Reads n bits (n <= 24), most significant first; false past the end.
    bool Read(int n, uint32_t *value) {
        if (at_ + static_cast<size_t>(n) > bits_) {
            return false;
        }
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++at_) {
            v = (v << 1) | ((data_[at_ / 8] >> (7 - at_ % 8)) & 1u);
        }
        *value = v;
        return true;
    }

private:
    const uint8_t *data_;
    size_t bits_, at_ = 0;
};

// OPPTYPE, 18 bits: source format (3), custom PCF, UMV, SAC, AP, AIC, DF,
// SS, RPS, ISD, AIV, MQ, then 1 000.
constexpr uint32_t kCustomPcf = 1u << 14;
constexpr uint32_t kUmv = 1u << 13;
constexpr uint32_t kSliceStructured = 1u << 8;
constexpr uint32_t kRps = 1u << 7;
uint32_t OptionsFormat(uint32_t options) { return options >> 15; }

} // namespace

std::vector<size_t> PictureStarts(const uint8_t *data, size_t size) {
    std::vector<size_t> starts;
    // From zero byte to zero byte (memchr's vector loop skips the coded data
    // between them, where two zero bytes in a row are rare).
    for (size_t i = 0; i + 2 < size;) {
        const void *zero = std::memchr(data + i, 0, size - 2 - i);
        if (zero == nullptr) {
            break;
        }
        i = static_cast<size_t>(static_cast<const uint8_t *>(zero) - data);
        if (data[i + 1] == 0 && (data[i + 2] & 0xFC) == 0x80) {
            starts.push_back(i);
        }
        ++i;
    }
    return starts;
}

bool ReadPictureHeader(const uint8_t *data, size_t size, PictureHeader *header, uint32_t *lastOptions) {
    BitReader in(data, size);
    uint32_t v = 0;
    if (!in.Read(22, &v) || v != 0x20 || !in.Read(8, &v)) {  // PSC, TR
        return false;
    }
    uint32_t ptype = 0;
    if (!in.Read(8, &ptype) || (ptype >> 6) != 2) {  // '1' '0', split screen, camera, freeze, format
        return false;
    }
    const uint32_t format = ptype & 7;
    if (format == 0) {
        return false;  // forbidden
    }
    if (format != 7) {
        // Picture coding type, UMV, SAC, AP, PB; then PQUANT.
        uint32_t modes = 0, q = 0;
        if (!in.Read(5, &modes) || !in.Read(5, &q)) {
            return false;
        }
        header->intra = (modes >> 4) == 0;
        header->quantiser = static_cast<int>(q);
        return q != 0;
    }
    // PLUSPTYPE.
    uint32_t ufep = 0, options = 0, mpptype = 0;
    if (!in.Read(3, &ufep)) {
        return false;
    }
    if (ufep == 1) {
        if (!in.Read(18, &options) || (options & 0xF) != 0x8) {
            return false;
        }
        *lastOptions = options;
    } else if (ufep == 0 && *lastOptions != 0) {
        options = *lastOptions;
    } else {
        return false;
    }
    if (!in.Read(9, &mpptype) || (mpptype & 7) != 1) {
        return false;
    }
    const uint32_t type = mpptype >> 6;
    const bool resampling = ((mpptype >> 5) & 1) != 0;
    if ((options & kRps) != 0 || resampling || type > 5) {
        return false;
    }
    uint32_t cpm = 0;
    if (!in.Read(1, &cpm) || (cpm != 0 && !in.Read(2, &v))) {  // CPM, PSBI
        return false;
    }
    if (ufep == 1 && OptionsFormat(options) == 6) {
        uint32_t par = 0;
        if (!in.Read(4, &par) || !in.Read(19, &v) || (par == 15 && !in.Read(16, &v))) {  // CPFMT, EPAR
            return false;
        }
    }
    if ((options & kCustomPcf) != 0) {
        if ((ufep == 1 && !in.Read(8, &v)) || !in.Read(2, &v)) {  // CPCFC, ETR
            return false;
        }
    }
    if (ufep == 1 && (options & kUmv) != 0) {
        // UUI: '1', or '01'.
        if (!in.Read(1, &v) || (v == 0 && !in.Read(1, &v))) {
            return false;
        }
    }
    if (ufep == 1 && (options & kSliceStructured) != 0 && !in.Read(2, &v)) {  // SSS
        return false;
    }
    if (type >= 3 && (!in.Read(4, &v) || (ufep == 1 && !in.Read(4, &v)))) {  // ELNUM, RLNUM
        return false;
    }
    uint32_t q = 0;
    if (!in.Read(5, &q) || q == 0) {
        return false;
    }
    header->intra = type == 0;
    header->quantiser = static_cast<int>(q);
    return true;
}

bool LastPicture(const uint8_t *data, size_t size, PictureHeader *header) {
    const std::vector<size_t> starts = PictureStarts(data, size);
    uint32_t options = 0;
    bool last = false;
    for (size_t at : starts) {
        last = ReadPictureHeader(data + at, size - at, header, &options);
    }
    return last;
}

} // namespace qelenc_tool
