// The extension behind the qelenc32 package: one encoder context per
// Encoder, frames read from numpy arrays in place where the library can take
// their bytes as they are, the GIL released while a frame is coded.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <qelenc/context.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Turns numpy frames into coded packets through one library context per Encoder. A frame is
// checked and described as a bitmap header plus a byte pointer while the GIL is held; the coding
// then runs without the GIL under the encoder's own mutex, and the result is copied out before
// that mutex is released. Python objects and exceptions are made after the GIL is back. A run of
// the library starts with the first frame and again after a change of header or palette or after a
// failure, and its first frame is asked for as a key frame.
constexpr int32_t kStepKey = 0;
constexpr int32_t kStepNext = 1;
constexpr uint16_t kBitsRgb24 = 24;
constexpr uint16_t kBitsPacked16 = 16;
constexpr uint16_t kBitsPlanar420 = 12;
constexpr int kPaletteEntryBytes = 4;

// The frame formats the package takes and how each reaches the library.
enum class Format { Bgr24, Rgb24, Yuy2, Uyvy, Rgb555, Rgb565, Yv12, I420, Pal8, Pal6, Pal4 };

struct FormatName {
    const char *name;
    Format format;
};
// The one list of names for parsing, for the error text and for the FORMATS attribute. A format
// added here needs its own case in ReadFrame, whose default branch treats it as palettised.
constexpr FormatName kFormats[] = {
    {"bgr24", Format::Bgr24}, {"rgb24", Format::Rgb24}, {"yuy2", Format::Yuy2},   {"uyvy", Format::Uyvy},
    {"rgb555", Format::Rgb555}, {"rgb565", Format::Rgb565}, {"yv12", Format::Yv12}, {"i420", Format::I420},
    {"pal8", Format::Pal8},   {"pal6", Format::Pal6},   {"pal4", Format::Pal4}};

std::string FormatList() {
    std::string list;
    for (const FormatName &f : kFormats) {
        list += list.empty() ? "" : ", ";
        list += f.name;
    }
    return list;
}

Format ParseFormat(const std::string &name) {
    for (const FormatName &f : kFormats) {
        if (name == f.name) {
            return f.format;
        }
    }
    throw py::value_error("format '" + name + "': expected one of " + FormatList());
}

// Whatever is neither Pal8 nor Pal6 counts as 4 bits, so this is meant to be called with a
// palettised format.
int PaletteBits(Format f) { return f == Format::Pal8 ? 8 : f == Format::Pal6 ? 6 : 4; }

const char *StatusName(int status) {
    switch (status) {
    case QELENC_ERR_GENERAL: return "general failure";
    case QELENC_ERR_FORMAT: return "input format not recognised";
    case QELENC_ERR_ENCODE: return "the frame could not be coded; the run has ended";
    case QELENC_ERR_TOO_LARGE: return "frame too large";
    case QELENC_ERR_OPTIONS: return "the codec module refused the codec options";
    default: return "failure";
    }
}

// Raises the Python package's own Error with message, status and reason as its three arguments.
// The class is looked up at the time of the call. It needs the GIL, so callers leave their
// unlocked block first.
[[noreturn]] void RaiseLibraryError(int status, const std::string &what, const std::string &reason) {
    py::object error = py::module_::import("qelenc32._error").attr("Error");
    std::string message = what + ": status " + std::to_string(status) + " (" + StatusName(status) + ")";
    if (!reason.empty()) {
        message += ": " + reason;
    }
    PyErr_SetObject(error.ptr(), error(message, status, reason).ptr());
    throw py::error_already_set();
}

// With a multiple of 16, 0 fails the lower bound, 24 fails on its remainder of 8, and 176 (11 *
// 16) passes. The readers lean on this: chroma halves come out exact, and pixel counts divide by
// the two or four indices that are packed together.
void CheckSide(const char *side, py::ssize_t value, int largest) {
    if (value < QELENC_SIZE_MULTIPLE || value > largest || value % QELENC_SIZE_MULTIPLE != 0) {
        throw py::value_error(std::string(side) + " " + std::to_string(value) + ": the encoder takes a multiple of " +
                              std::to_string(QELENC_SIZE_MULTIPLE) + " from " + std::to_string(QELENC_SIZE_MULTIPLE) +
                              " to " + std::to_string(largest));
    }
}

// Follows Python's way of writing a tuple: one axis of 5 gives "(5,)", with the trailing comma,
// and no axes give "()".
std::string ShapeText(const py::array &a) {
    std::string text = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) {
        text += (i ? ", " : "") + std::to_string(a.shape(i));
    }
    return text + (a.ndim() == 1 ? ",)" : ")");
}

// `object` as an array of `dtype` (name for messages), refused if it is not
// one; C-contiguous arrays come back as they are, others as a contiguous copy.
py::array AsArray(const py::handle &object, const py::dtype &dtype, const char *dtypeName, const std::string &what) {
    py::module_ numpy = py::module_::import("numpy");
    py::array a = numpy.attr("asarray")(object);
    // The dtype is compared, not converted: a plain list of integers arrives in numpy's default
    // integer type and is refused rather than narrowed to bytes.
    if (!a.dtype().equal(dtype)) {
        throw py::value_error(what + ": expected dtype " + dtypeName + ", got " +
                              py::str(a.dtype()).cast<std::string>());
    }
    // The readers walk the pixels as one unbroken run of bytes, so an array with gaps or reversed
    // rows, such as a slice, has to be copied first.
    if (!(a.flags() & py::array::c_style)) {
        a = numpy.attr("ascontiguousarray")(a);
    }
    return a;
}

// The dtype of native 16-bit words: the library reads little-endian ones,
// and so does this machine.
py::dtype Uint16() { return py::dtype("<u2"); }
py::dtype Uint8() { return py::dtype::of<uint8_t>(); }

// Compares the last axes with `trailing` and leaves the ones before them free. For ndim 3 and
// trailing {3} the check starts at axis 2; an empty list checks the number of axes alone.
void ExpectShape(const py::array &a, std::initializer_list<py::ssize_t> trailing, py::ssize_t ndim,
                 const std::string &what, const std::string &expected) {
    bool ok = a.ndim() == ndim;
    py::ssize_t axis = ndim - static_cast<py::ssize_t>(trailing.size());
    for (py::ssize_t size : trailing) {
        // `ok` goes first so that a wrong number of axes stops the test before a.shape() is asked
        // for an axis that does not exist.
        ok = ok && a.shape(axis++) == size;
    }
    if (!ok) {
        throw py::value_error(what + ": expected shape " + expected + ", got " + ShapeText(a));
    }
}

// One frame as the library reads it: its header (with the colour table
// right after it for the palettised formats) and a pointer to its bytes,
// either into the caller's array or into `packed`.
struct SourceFrame {
    // The table is made of bytes, which need no alignment, so it follows the header without a gap.
    // The library is handed the header's address and finds the colours behind it.
    struct {
        BITMAPINFOHEADER header;
        uint8_t table[256 * kPaletteEntryBytes];
    } described;
    const uint8_t *bits = nullptr;
    std::vector<py::buffer_info> views;  // keep the arrays read in place alive and unresizable
    // Owned by the caller of ReadFrame and set before it. `bits` may point into this vector, so it
    // must live, and keep its size, until the frame has been coded.
    std::vector<uint8_t> *packed = nullptr;
};

// Checks the sides before anything is cast or multiplied. The byte count follows from the bits per
// pixel: 176x144 at 12 bits is 176 * 144 * 12 / 8 = 38016. The header is cleared but the colour
// table is not; biClrUsed stays 0 until ReadPalettised sets it, which tells SameRun how much of
// the table counts.
void Describe(SourceFrame &s, py::ssize_t width, py::ssize_t height, uint16_t bitCount, uint32_t compression) {
    CheckSide("width", width, QELENC_LARGEST_WIDTH);
    CheckSide("height", height, QELENC_LARGEST_HEIGHT);
    BITMAPINFOHEADER &h = s.described.header;
    std::memset(&h, 0, sizeof(h));
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = static_cast<int32_t>(width);
    h.biHeight = static_cast<int32_t>(height);
    h.biPlanes = 1;
    h.biBitCount = bitCount;
    h.biCompression = compression;
    h.biSizeImage = static_cast<uint32_t>(width * height * bitCount / 8);
}

// The buffer view, not the reader's local array, is what holds the memory once the reader returns.
// It stays in s.views while the frame is coded without the GIL and is released with the
// SourceFrame at the end of Encode, when the GIL is held again.
const uint8_t *InPlace(SourceFrame &s, const py::array &a) {
    s.views.push_back(a.request());
    return static_cast<const uint8_t *>(s.views.back().ptr);
}

// Takes its size from the header, so Describe has to run first. A second call for the same frame
// would hand out the same storage.
uint8_t *Packed(SourceFrame &s) {
    s.packed->resize(s.described.header.biSizeImage);
    return s.packed->data();
}

// Reads the formats that keep a whole pixel, or a pair of them, together in memory. `components`
// is the length of the third axis; 0 means there is none and one 16-bit word holds a pixel.
void ReadPacked(SourceFrame &s, const py::handle &frame, Format format, const char *name, uint16_t bits,
                uint32_t compression, py::ssize_t components, const py::dtype &dtype, const char *dtypeName) {
    const std::string what = std::string("a ") + name + " frame";
    py::array a = AsArray(frame, dtype, dtypeName, what);
    const std::string expected = components ? "(H, W, " + std::to_string(components) + ")" : "(H, W)";
    if (components) {
        ExpectShape(a, {components}, 3, what, expected);
    } else {
        ExpectShape(a, {}, 2, what, expected);
    }
    // numpy puts rows first, so axis 1 is the width and axis 0 the height. ExpectShape has already
    // made sure that both exist.
    Describe(s, a.shape(1), a.shape(0), bits, compression);
    s.bits = InPlace(s, a);
    if (format == Format::Rgb24) {
        // The library reads blue first.
        const uint8_t *in = s.bits;
        uint8_t *out = Packed(s);
        const size_t pixels = static_cast<size_t>(a.shape(0) * a.shape(1));
        for (size_t i = 0; i < pixels; ++i) {
            // The outer bytes change places and the middle one stays: a pixel 10, 20, 30 goes out
            // as 30, 20, 10. Writing to `packed` leaves the caller's array unchanged.
            out[3 * i] = in[3 * i + 2];
            out[3 * i + 1] = in[3 * i + 1];
            out[3 * i + 2] = in[3 * i];
        }
        s.bits = out;
    }
}

// Planar 4:2:0 goes to the library as QCIY (Y, U, V, rows top first): an
// I420 array in place, anything else packed into that order.
void ReadPlanar(SourceFrame &s, const py::handle &frame, Format format) {
    const char *name = format == Format::Yv12 ? "yv12" : "i420";
    const std::string what = std::string("a ") + name + " frame";
    // Separate planes come in the order Y, U, V for both formats, so this branch does not look at
    // `format`; the swap for yv12 concerns the single array further down.
    if (py::isinstance<py::tuple>(frame) || py::isinstance<py::list>(frame)) {
        py::sequence planes = py::reinterpret_borrow<py::sequence>(frame);
        if (planes.size() != 3) {
            throw py::value_error(what + ": expected a (Y, U, V) tuple of three planes, got " +
                                  std::to_string(planes.size()));
        }
        py::array y = AsArray(planes[0], Uint8(), "uint8", what + "'s Y plane");
        ExpectShape(y, {}, 2, what + "'s Y plane", "(H, W)");
        const py::ssize_t h = y.shape(0), w = y.shape(1);
        // Comes before the chroma checks because it proves both sides to be multiples of 16, which
        // makes h / 2 and w / 2 exact in the shapes expected below.
        Describe(s, w, h, kBitsPlanar420, QELENC_SOURCE_QCIY);
        const std::string chroma = "(" + std::to_string(h / 2) + ", " + std::to_string(w / 2) + ")";
        py::array u = AsArray(planes[1], Uint8(), "uint8", what + "'s U plane");
        py::array v = AsArray(planes[2], Uint8(), "uint8", what + "'s V plane");
        ExpectShape(u, {h / 2, w / 2}, 2, what + "'s U plane", chroma);
        ExpectShape(v, {h / 2, w / 2}, 2, what + "'s V plane", chroma);
        // For 176x144 the luma is 25344 bytes and a chroma plane 6336; 25344 + 2 * 6336 = 38016,
        // the size Describe worked out and Packed reserves.
        const size_t luma = static_cast<size_t>(w * h), quarter = luma / 4;
        uint8_t *out = Packed(s);
        std::memcpy(out, y.data(), luma);
        std::memcpy(out + luma, u.data(), quarter);
        std::memcpy(out + luma + quarter, v.data(), quarter);
        s.bits = out;
        return;
    }
    py::array a = AsArray(frame, Uint8(), "uint8", what);
    // The rank is tested first, since the row count is read from axis 0. Rows must divide by three
    // because the array stacks H rows of luma on H / 2 rows that hold the two chroma planes.
    if (a.ndim() != 2 || a.shape(0) % 3 != 0) {
        throw py::value_error(what + ": expected a (Y, U, V) tuple or one (H*3/2, W) array, got shape " +
                              ShapeText(a));
    }
    // An array of 216 rows gives 216 / 3 * 2 = 144 picture rows. A count such as 219 passes the
    // test above but gives 146, which Describe then refuses.
    const py::ssize_t h = a.shape(0) / 3 * 2, w = a.shape(1);
    Describe(s, w, h, kBitsPlanar420, QELENC_SOURCE_QCIY);
    s.bits = InPlace(s, a);
    if (format == Format::Yv12) {
        // V before U: swap the chroma planes.
        const size_t luma = static_cast<size_t>(w * h), quarter = luma / 4;
        uint8_t *out = Packed(s);
        std::memcpy(out, s.bits, luma);
        // For 176x144 the source has V at 25344 and U at 31680. U is fetched from the later place
        // and written first, then V goes behind it.
        std::memcpy(out + luma, s.bits + luma + quarter, quarter);
        std::memcpy(out + luma + quarter, s.bits + luma, quarter);
        s.bits = out;
    }
}

// Takes indices and palette as a pair, builds the library's colour table behind the header, and
// then passes 8-bit indices in place or packs narrower ones. The palette becomes part of what
// SameRun compares, so changing a colour starts a new run.
void ReadPalettised(SourceFrame &s, const py::handle &frame, Format format) {
    const int bits = PaletteBits(format);
    const std::string name = "pal" + std::to_string(bits);
    const std::string what = "a " + name + " frame";
    // The type test comes first, so the length is asked of a tuple or a list and not of an
    // arbitrary object.
    if (!(py::isinstance<py::tuple>(frame) || py::isinstance<py::list>(frame)) || py::len(frame) != 2) {
        throw py::value_error(what + ": expected a tuple (indices, palette): (H, W) uint8 indices and an (N, 3) "
                                     "uint8 palette of red, green, blue");
    }
    py::sequence pair = py::reinterpret_borrow<py::sequence>(frame);
    py::array indices = AsArray(pair[0], Uint8(), "uint8", what + "'s indices");
    ExpectShape(indices, {}, 2, what + "'s indices", "(H, W)");
    py::array palette = AsArray(pair[1], Uint8(), "uint8", what + "'s palette");
    // 256, 64 or 16 colours for 8, 6 or 4 bits. The same number bounds the palette's length here
    // and the index values below.
    const int largest = 1 << bits;
    if (palette.ndim() != 2 || palette.shape(1) != 3 || palette.shape(0) < 1 || palette.shape(0) > largest) {
        throw py::value_error(what + "'s palette: expected shape (N, 3) with N from 1 to " + std::to_string(largest) +
                              ", got " + ShapeText(palette));
    }
    const py::ssize_t h = indices.shape(0), w = indices.shape(1);
    Describe(s, w, h, static_cast<uint16_t>(bits), BI_RGB);
    BITMAPINFOHEADER &header = s.described.header;
    // Set after Describe, which clears the header. A palette may be shorter than the format
    // allows, and this count is how its real length travels on.
    header.biClrUsed = static_cast<uint32_t>(palette.shape(0));
    const uint8_t *rgb = static_cast<const uint8_t *>(palette.data());
    for (py::ssize_t i = 0; i < palette.shape(0); ++i) {
        uint8_t *entry = s.described.table + kPaletteEntryBytes * i;
        // Entries are four bytes, blue first, with a zero at the end: the red 255, 0, 0 is stored
        // as 0, 0, 255, 0.
        entry[0] = rgb[3 * i + 2];
        entry[1] = rgb[3 * i + 1];
        entry[2] = rgb[3 * i];
        entry[3] = 0;
    }
    const uint8_t *in = InPlace(s, indices);
    // A byte cannot exceed an 8-bit index range and needs no packing, so the array is used where
    // it lies.
    if (bits == 8) {
        s.bits = in;
        return;
    }
    const size_t count = static_cast<size_t>(w * h);
    for (size_t i = 0; i < count; ++i) {
        // Packing would otherwise let a large value spill into its neighbour: in a pal4 byte, a
        // second index of 17 would set a bit that belongs to the first. Checking all indices
        // before packing also lets the message name the row and column.
        if (in[i] >= largest) {
            throw py::value_error(what + "'s indices: expected values below " + std::to_string(largest) + ", got " +
                                  std::to_string(in[i]) + " at row " + std::to_string(i / w) + ", column " +
                                  std::to_string(i % w));
        }
    }
    uint8_t *out = Packed(s);
    if (bits == 6) {
        // Four indices in three bytes, the first one in the top bits.
        for (size_t i = 0, o = 0; i < count; i += 4, o += 3) {
            // Indices 1, 2, 3, 4 become the bytes 4, 32, 196: 1 << 2, then 2 << 4, then 3 << 6
            // plus 4. Reading up to in[i + 3] stays inside the array because the pixel count is a
            // multiple of 256.
            out[o] = static_cast<uint8_t>(in[i] << 2 | in[i + 1] >> 4);
            out[o + 1] = static_cast<uint8_t>((in[i + 1] & 15) << 4 | in[i + 2] >> 2);
            out[o + 2] = static_cast<uint8_t>((in[i + 2] & 3) << 6 | in[i + 3]);
        }
    } else {
        for (size_t i = 0; i < count; i += 2) {
            // The left pixel takes the high half of the byte: indices 1 and 2 give 1 * 16 + 2 =
            // 18.
            out[i / 2] = static_cast<uint8_t>(in[i] << 4 | in[i + 1]);
        }
    }
    s.bits = out;
}

// Binds a format to the bit count and compression code the library sees. rgb555 and rgb565 have
// the same layout and bit count, so the compression field alone tells them apart.
void ReadFrame(SourceFrame &s, const py::handle &frame, Format format) {
    switch (format) {
    case Format::Bgr24:
        return ReadPacked(s, frame, format, "bgr24", kBitsRgb24, BI_RGB, 3, Uint8(), "uint8");
    case Format::Rgb24:
        return ReadPacked(s, frame, format, "rgb24", kBitsRgb24, BI_RGB, 3, Uint8(), "uint8");
    case Format::Yuy2:
        return ReadPacked(s, frame, format, "yuy2", kBitsPacked16, QELENC_SOURCE_YUY2, 2, Uint8(), "uint8");
    case Format::Uyvy:
        return ReadPacked(s, frame, format, "uyvy", kBitsPacked16, QELENC_SOURCE_UYVY, 2, Uint8(), "uint8");
    case Format::Rgb555:
        return ReadPacked(s, frame, format, "rgb555", kBitsPacked16, BI_RGB, 0, Uint16(), "uint16");
    case Format::Rgb565:
        return ReadPacked(s, frame, format, "rgb565", kBitsPacked16, BI_BITFIELDS, 0, Uint16(), "uint16");
    case Format::Yv12:
    case Format::I420:
        return ReadPlanar(s, frame, format);
    default:
        return ReadPalettised(s, frame, format);
    }
}

// levels, quantisers and skipped run in parallel, one entry per level at the same index. The bytes
// members are Python objects, so a Packet has to be made, copied and destroyed with the GIL held.
struct Packet {
    py::bytes data;
    bool key = false;
    std::vector<py::bytes> levels;
    std::vector<int> quantisers;
    std::vector<bool> skipped;
    uint32_t heldEnd = 0;
};

enum class Mode { Normal, KeyFramesOnly, ChangedOnly };

// The checked form of the constructor's arguments. The number of rates doubles as the number of
// levels handed to the library, and an empty list selects the fixed quantiser.
struct Settings {
    uint32_t codec = QELENC_CODEC_H263;
    int quantiser = 8;
    std::vector<int16_t> rates;  // empty: a fixed quantiser
    float fps = 15.0f;
    Mode mode = Mode::Normal;
    int keyInterval = 0;
    bool pairing = false;
    std::string codecOptions;
};

// Checks all arguments before a library context exists, so a bad one raises ValueError with
// nothing to undo. Rules that tie two settings together come after both have been read.
Settings ReadSettings(const std::string &codec, int quantiser, std::optional<int> bitrate,
                      std::optional<std::vector<int>> bitrates, double fps, const std::string &mode, int keyInterval,
                      bool pairing, const std::string &preset, const std::string &options) {
    Settings s;
    if (codec == "h263") {
        s.codec = QELENC_CODEC_H263;
    } else if (codec == "tmsl") {
        s.codec = QELENC_CODEC_TMSL;
    } else {
        throw py::value_error("codec '" + codec + "': expected 'h263' or 'tmsl'");
    }
    if (quantiser < QELENC_FINEST_QUANTISER || quantiser > QELENC_COARSEST_FIXED_QUANTISER) {
        throw py::value_error("quantiser " + std::to_string(quantiser) + ": expected " +
                              std::to_string(QELENC_FINEST_QUANTISER) + " to " +
                              std::to_string(QELENC_COARSEST_FIXED_QUANTISER));
    }
    s.quantiser = quantiser;
    if (bitrate && bitrates) {
        throw py::value_error("bitrate and bitrates: expected one of them, not both");
    }
    // One bitrate becomes a list of one, so the range check and the run start treat both arguments
    // alike. No rate at all leaves the list empty.
    std::vector<int> rates = bitrates ? *bitrates : bitrate ? std::vector<int>{*bitrate} : std::vector<int>{};
    // An empty `bitrates` is refused here; let through, it would look the same as no rate and
    // quietly select the fixed quantiser.
    if (bitrates && (rates.empty() || rates.size() > QELENC_MAX_LEVELS)) {
        throw py::value_error("bitrates: expected 1 to " + std::to_string(QELENC_MAX_LEVELS) + " rates, got " +
                              std::to_string(rates.size()));
    }
    for (int rate : rates) {
        if (rate < 1 || rate > QELENC_LARGEST_RATE_KBPS) {
            throw py::value_error("rate " + std::to_string(rate) + " kbit/s: expected 1 to " +
                                  std::to_string(QELENC_LARGEST_RATE_KBPS));
        }
        // The range check just above keeps the value small enough for the 16-bit rates that the
        // library takes.
        s.rates.push_back(static_cast<int16_t>(rate));
    }
    // A list with a single rate passes for h263, as it means the same as `bitrate`.
    if (s.rates.size() > 1 && s.codec == QELENC_CODEC_H263) {
        throw py::value_error("bitrates lists the levels of codec 'tmsl'; 'h263' takes one bitrate");
    }
    // isfinite is needed besides the bounds: NaN compares false with everything and would pass
    // both of them.
    if (!std::isfinite(fps) || fps <= 0 || fps > 2147483.0) {
        throw py::value_error("fps " + py::str(py::float_(fps)).cast<std::string>() +
                              ": expected a frame rate above 0");
    }
    s.fps = static_cast<float>(fps);
    if (mode == "normal") {
        s.mode = Mode::Normal;
    } else if (mode == "key-frames-only") {
        s.mode = Mode::KeyFramesOnly;
    } else if (mode == "changed-only") {
        s.mode = Mode::ChangedOnly;
    } else {
        throw py::value_error("mode '" + mode + "': expected 'normal', 'key-frames-only' or 'changed-only'");
    }
    // This mode reaches the library as a type of rate control, so without a rate there would be
    // nothing to carry it. 'key-frames-only' can do without, because CodeLocked then asks for the
    // key frames itself.
    if (s.mode == Mode::ChangedOnly && s.rates.empty()) {
        throw py::value_error("mode 'changed-only' needs a bitrate");
    }
    if (s.mode != Mode::Normal && s.rates.size() > 1) {
        throw py::value_error("modes 'key-frames-only' and 'changed-only' take one bitrate");
    }
    if (keyInterval < 0) {
        throw py::value_error("key_interval " + std::to_string(keyInterval) + ": expected 0 (none) or more");
    }
    s.keyInterval = keyInterval;
    s.pairing = pairing;
    if (preset != QELENC_PRESET_FAST && preset != QELENC_PRESET_MEDIUM && preset != QELENC_PRESET_SLOW) {
        throw py::value_error("preset '" + preset + "': expected 'fast', 'medium' or 'slow'");
    }
    // The preset first: a preset named in `options` wins.
    s.codecOptions = "preset=" + preset;
    if (!options.empty()) {
        s.codecOptions += QELENC_OPTIONS_SEPARATOR + options;
    }
    return s;
}

// Holds one library context and the state of its run. Methods whose names end in Locked, apart
// from nothing else, expect busy_ to be held and may run without the GIL, so they must not touch
// Python objects. heldHeader_ and heldBits_ mean something only while heldFrame_ is set, and
// runFrame_ only while running_ is.
class Encoder {
  public:
    explicit Encoder(Settings settings) : settings_(std::move(settings)), output_(QELENC_OUTPUT_BUFFER_BYTES) {
        context_ = qelenc_context_new();
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
        // Reports only where a caller asks for one.
        qelenc_set_report_path(context_, nullptr);
        if (qelenc_set_codec_options(context_, settings_.codecOptions.c_str()) != QELENC_OK) {
            // A constructor that throws gets no destructor call, so the context has to be freed by
            // hand here.
            qelenc_context_free(context_);
            throw py::value_error("options '" + settings_.codecOptions + "': the library could not store them");
        }
    }
    ~Encoder() { qelenc_context_free(context_); }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // Reads the frame under the GIL, codes it without, and builds the packet under it again.
    // Returns nothing for a frame held by pairing or skipped by rate control; failures become
    // exceptions after the unlocked block.
    std::optional<Packet> Encode(const py::handle &frame, const std::string &formatName, bool key) {
        const Format format = ParseFormat(formatName);
        std::vector<uint8_t> packed;
        SourceFrame source;
        source.packed = &packed;
        ReadFrame(source, frame, format);
        // Comes after the frame has been read, so a malformed frame is reported as such even on a
        // closed encoder.
        CheckOpen();
        int16_t status = 0;
        uint32_t bytes = 0;
        qelenc_frame_result result{};
        bool held = false;
        // What the call coded, copied while the encoder is this thread's.
        std::vector<uint8_t> coded;
        std::string reason;
        {
            // The GIL goes before the mutex is taken, and, as locals are destroyed in reverse, the
            // mutex is released before the GIL is taken back. No thread here waits for one of them
            // while holding the other, which would let two threads block each other. Keep these
            // two lines in this order.
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> lock(busy_);
            // Looked at again under the mutex, because another thread may have closed the encoder
            // after the check above.
            if (closed_) {
                status = kClosed;
            } else {
                status = CodeLocked(source, key, &result, &bytes, &held);
                TakeLocked(status, bytes, &coded, &reason);
            }
        }
        // closed_ is never cleared, so CheckOpen is sure to raise here, now that the GIL is held.
        if (status == kClosed) {
            CheckOpen();
        }
        if (status < 0) {
            RaiseLibraryError(status, "the library refused the frame", reason);
        }
        if (held || NoPicture(result, bytes)) {
            return std::nullopt;
        }
        return MakePacket(result, coded.data(), bytes);
    }

    // Pushes out the frame that pairing holds, with the same unlocking pattern as Encode. With
    // nothing held, or after Close, it returns nothing instead of raising.
    std::optional<Packet> Flush() {
        qelenc_frame_result result{};
        uint32_t bytes = 0;
        int16_t status = 0;
        bool any = false;
        std::vector<uint8_t> coded;
        std::string reason;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard<std::mutex> lock(busy_);
            if (!closed_ && heldFrame_) {
                any = true;
                status = FlushLocked(&result, &bytes);
                TakeLocked(status, bytes, &coded, &reason);
            }
        }
        if (!any) {
            return std::nullopt;
        }
        if (status < 0) {
            RaiseLibraryError(status, "the library could not code the held frame", reason);
        }
        return HeldPacket(result, coded.data(), bytes);
    }

    // Waits for a frame being coded on another thread, then ends the run. A second call does
    // nothing. The context itself stays until the destructor, so calls that come later still find
    // a valid object and see closed_.
    void Close() {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> lock(busy_);
        if (!closed_) {
            qelenc_close_encoder(context_);
            running_ = false;
            heldFrame_ = false;
            closed_ = true;
        }
    }

    bool Closed() const { return closed_; }

  private:
    // A private mark that lets Encode report a closed encoder out of the unlocked block; it is
    // turned into a ValueError and does not reach the caller as a status.
    static constexpr int16_t kClosed = -1000;

    // Copies out what the caller needs while busy_ is still held: the next call on another thread
    // may overwrite output_ and reason_ as soon as it is released.
    void TakeLocked(int16_t status, uint32_t bytes, std::vector<uint8_t> *coded, std::string *reason) const {
        if (status < 0) {
            *reason = reason_;
        } else {
            coded->assign(output_.begin(), output_.begin() + bytes);
        }
    }

    void CheckOpen() const {
        if (closed_) {
            throw py::value_error("the encoder is closed");
        }
    }

    // The settings reach the library before every run: a run's end puts the
    // level count back to one.
    int16_t StartRunLocked(const SourceFrame &s) {
        if (settings_.rates.empty()) {
            qelenc_set_enc(context_, settings_.quantiser, 0, settings_.pairing, 0, 0);
        } else {
            // Normal mode maps to the levels type even with a single rate; the other two types
            // occur with exactly one rate, as ReadSettings has made sure.
            const int32_t type = settings_.mode == Mode::KeyFramesOnly ? QELENC_RATE_KEY_FRAMES
                                 : settings_.mode == Mode::ChangedOnly ? QELENC_RATE_CHANGED_ONLY
                                                                       : QELENC_RATE_LEVELS;
            const int16_t status =
                qelenc_set_enc_ex(context_, static_cast<int32_t>(settings_.rates.size()), settings_.rates.data(), 0,
                                  0, settings_.pairing, 0, 0, settings_.fps, type);
            if (status != QELENC_OK) {
                reason_ = LastError();
                return status;
            }
        }
        std::memset(&outputHeader_, 0, sizeof(outputHeader_));
        outputHeader_.biCompression = settings_.codec;
        const int16_t status = qelenc_init_frame_encoder(context_, &s.described.header, &outputHeader_);
        // The error text is fetched before the context is closed, so that it describes the failed
        // start. running_ is still false, so the next frame tries a start again.
        if (status < 0) {
            reason_ = LastError();
            qelenc_close_encoder(context_);
            return status;
        }
        runFrame_ = s.described;
        running_ = true;
        // A frame held by the run before does not carry over. A caller who wants it has to flush
        // before changing size, format or palette.
        heldFrame_ = false;
        framesSinceKey_ = 0;
        return QELENC_OK;
    }

    std::string LastError() const { return qelenc_last_error(context_); }

    // A new run for a new size, format or palette: the library reads a
    // colour table only when a run starts.
    bool SameRun(const SourceFrame &s) const {
        // Compares what the library sees, not the format's name: rgb24 arrives as bgr24 and yv12
        // as i420, so switching within such a pair keeps the run.
        const BITMAPINFOHEADER &a = s.described.header, &b = runFrame_.header;
        // The colour counts are compared before the tables, so one length fits both. Sixteen
        // colours compare 64 bytes; without a palette the length is 0 and the tables count as
        // equal.
        return a.biWidth == b.biWidth && a.biHeight == b.biHeight && a.biBitCount == b.biBitCount &&
               a.biCompression == b.biCompression && a.biClrUsed == b.biClrUsed &&
               std::memcmp(s.described.table, runFrame_.table, kPaletteEntryBytes * a.biClrUsed) == 0;
    }

    // The one place where a frame enters the library, for Encode and Flush alike. On failure it
    // leaves the reason in reason_ and clears running_ and heldFrame_, so the next Encode starts a
    // new run with a key frame.
    int16_t EncFrameLocked(const BITMAPINFOHEADER *header, const uint8_t *bits, int32_t step,
                           qelenc_frame_result *result, uint32_t *bytes) {
        output_[0] = 0;  // no timing, no report
        // Carries the coded size back from the call, so it is zeroed first; a 0 left there means
        // that no bytes were produced.
        outputHeader_.biSizeImage = 0;
        // The library writes into the source only for a preview, which is
        // never asked for here.
        const int16_t status = qelenc_enc_frame(context_, header, &outputHeader_, const_cast<uint8_t *>(bits),
                                                output_.data(), step);
        if (status < 0) {
            reason_ = LastError();
            running_ = false;
            heldFrame_ = false;
            return status;
        }
        *bytes = outputHeader_.biSizeImage;
        result->size = sizeof(*result);
        qelenc_get_frame_result(context_, result);
        // Tested before TakeLocked uses the size to copy out of output_. The call itself reported
        // no error, so the run has to be closed and marked as ended here.
        if (*bytes > QELENC_MODULE_LARGEST_FRAME) {
            // The module's failure value passed on as a size.
            qelenc_close_encoder(context_);
            running_ = false;
            heldFrame_ = false;
            reason_ = "the codec module returned no frame";
            return QELENC_ERR_ENCODE;
        }
        return status;
    }

    // Decides whether the run goes on, whether to ask for a key frame and, once coded, whether the
    // frame was held.
    int16_t CodeLocked(const SourceFrame &s, bool key, qelenc_frame_result *result, uint32_t *bytes, bool *held) {
        if (running_ && !SameRun(s)) {
            qelenc_close_encoder(context_);
            running_ = false;
        }
        // Worked out after the check above may have ended the run and before a new one starts, so
        // the first frame of a run is asked for as a key.
        bool wantKey = key || !running_;
        if (!running_) {
            const int16_t status = StartRunLocked(s);
            if (status < 0) {
                return status;
            }
        }
        // Key-frames-only is asked for frame by frame when no rate carries the mode to the
        // library. For the interval, the counter is 0 after a key: with 3, the next two frames see
        // 1 and 2, the third sees 3 and becomes the key, so keys fall on frames 0, 3, 6.
        wantKey = wantKey || (settings_.mode == Mode::KeyFramesOnly && settings_.rates.empty()) ||
                  (settings_.keyInterval > 0 && framesSinceKey_ + 1 >= settings_.keyInterval);
        const int16_t status =
            EncFrameLocked(&s.described.header, s.bits, wantKey ? kStepKey : kStepNext, result, bytes);
        if (status < 0) {
            return status;
        }
        // Either sign is enough. A key the library chose on its own also restarts the interval, so
        // the next forced one is counted from there.
        const bool coded_key = result->key != 0 || status == QELENC_KEY_FRAME;
        framesSinceKey_ = coded_key ? 0 : framesSinceKey_ + 1;
        // Under pairing, an empty result is taken to mean that the library is holding the frame.
        if (settings_.pairing && *bytes == 0) {
            // Held for the next frame; kept to push it out at the end.
            *held = true;
            heldFrame_ = true;
            heldHeader_ = s.described;
            // A full copy, because the caller's array or the packed bytes may be gone or changed
            // by the time Flush needs them.
            heldBits_.assign(s.bits, s.bits + s.described.header.biSizeImage);
        } else {
            heldFrame_ = false;
        }
        return status;
    }

    // The held frame goes in once more; the first picture that comes back
    // is the held one.
    int16_t FlushLocked(qelenc_frame_result *result, uint32_t *bytes) {
        // Cleared before the coding, so a second Flush returns nothing whether this one works or
        // fails. After a success the run stays open and further frames can follow.
        heldFrame_ = false;
        return EncFrameLocked(&heldHeader_.header, heldBits_.data(), kStepNext, result, bytes);
    }

    // What flush() hands back: only the held frame's pictures of a frame
    // that holds them in front of the extra copy handed in to push them out;
    // a multi-level frame's as a level-size table of their own.
    static Packet HeldPacket(const qelenc_frame_result &r, const uint8_t *coded, uint32_t bytes) {
        // One-level stream: cut the data at the end of the held picture. With 900 bytes and a held
        // end of 500 the packet gets the first 500; an end of 0, or one not inside the data, keeps
        // all of it.
        if (!r.levelTable) {
            qelenc_frame_result held = r;
            const uint32_t end = r.heldPictureEnd > 0 && r.heldPictureEnd < bytes ? r.heldPictureEnd : bytes;
            // The key flag has to belong to the picture handed back: heldKey when there were two
            // pictures, the frame's own flag when there was one.
            held.key = r.heldPictureEnd > 0 ? r.heldKey : r.key;
            held.heldPictureEnd = 0;
            // The level entry is rewritten to span exactly the shortened data, since MakePacket
            // cuts its slices from these fields.
            held.levelCount = 1;
            held.levels[0].offset = 0;
            held.levels[0].bytes = end;
            held.levels[0].heldPictureEnd = 0;
            return MakePacket(held, coded, end);
        }
        // The table starts with the level count plus a bias; two length bytes and the data follow
        // for each level. It is built anew because cutting off the extra pictures changes the
        // lengths.
        std::vector<uint8_t> table{static_cast<uint8_t>(r.levelCount + QELENC_LEVEL_TABLE_BIAS)};
        Packet p;
        p.key = r.heldKey != 0;
        for (int i = 0; i < r.levelCount && i < QELENC_MAX_LEVELS; ++i) {
            const qelenc_level_result &level = r.levels[i];
            const uint32_t whole = std::min(level.offset + level.bytes, bytes);
            // heldPictureEnd counts from the start of the whole frame, not of the level. A level
            // at offset 103 with 200 bytes and a held end of 183 yields 183 - 103 = 80 bytes. An
            // end at or before the offset means no cut.
            const uint32_t end = level.heldPictureEnd > level.offset ? std::min(level.heldPictureEnd, whole) : whole;
            // The numbers are unsigned, so a level that starts beyond the data is given length 0
            // instead of a difference that wraps round.
            const uint32_t length = end > level.offset ? end - level.offset : 0;
            const uint8_t *data = coded + level.offset;
            // Low byte first: a length of 300 is stored as 44, 1, since 300 = 1 * 256 + 44.
            table.push_back(static_cast<uint8_t>(length));
            table.push_back(static_cast<uint8_t>(length >> 8));
            table.insert(table.end(), data, data + length);
            p.levels.push_back(py::bytes(reinterpret_cast<const char *>(data), length));
            p.quantisers.push_back(level.quantiser);
            p.skipped.push_back(level.skipped != 0);
        }
        p.data = py::bytes(reinterpret_cast<const char *>(table.data()), table.size());
        return p;
    }

    // Rate control skipped the whole frame: no level holds data.
    static bool NoPicture(const qelenc_frame_result &r, uint32_t bytes) {
        // An empty frame is settled here, but a multi-level frame with all its levels skipped
        // still has its table: two skipped levels from entm.cpp take 1 + 2 * 2 = 5 bytes. That is
        // why the levels are looked at as well.
        if (bytes == 0 || r.levelCount == 0) {
            return true;
        }
        for (int i = 0; i < r.levelCount && i < QELENC_MAX_LEVELS; ++i) {
            // A level that is not marked as skipped, or that has bytes in spite of the mark, is
            // enough to make a packet.
            if (!r.levels[i].skipped || r.levels[i].bytes > 0) {
                return false;
            }
        }
        return true;
    }

    // Copies the data into Python bytes, once whole and once per level, so the packet does not
    // depend on the `coded` vector. Needs the GIL.
    static Packet MakePacket(const qelenc_frame_result &r, const uint8_t *coded, uint32_t bytes) {
        Packet p;
        const char *data = reinterpret_cast<const char *>(coded);
        p.data = py::bytes(data, bytes);
        p.key = r.key != 0;
        p.heldEnd = r.heldPictureEnd;
        for (int i = 0; i < r.levelCount && i < QELENC_MAX_LEVELS; ++i) {
            const qelenc_level_result &level = r.levels[i];
            const uint32_t end = level.offset + level.bytes;
            // A level that reaches past the coded bytes comes back empty, which keeps the slice
            // inside the buffer and the three lists equally long.
            p.levels.push_back(end <= bytes ? py::bytes(data + level.offset, level.bytes) : py::bytes());
            p.quantisers.push_back(level.quantiser);
            p.skipped.push_back(level.skipped != 0);
        }
        return p;
    }

    Settings settings_;
    qelenc_context *context_ = nullptr;
    std::mutex busy_;
    // Allocated once and reused for all frames. Its first byte is also an input to the library,
    // which is why EncFrameLocked sets it before the call.
    std::vector<uint8_t> output_;
    // Lives across calls: the codec is set when a run starts, and the size field is rewritten for
    // every frame.
    BITMAPINFOHEADER outputHeader_{};
    decltype(SourceFrame::described) runFrame_{};
    decltype(SourceFrame::described) heldHeader_{};
    std::vector<uint8_t> heldBits_;
    // Means something only straight after a Locked method has returned a negative status; a
    // success does not clear it.
    std::string reason_;
    bool running_ = false;
    bool heldFrame_ = false;
    bool closed_ = false;
    // Counts calls to Encode since the last key, a held frame included; Flush leaves it alone.
    int framesSinceKey_ = 0;
};

} // namespace

PYBIND11_MODULE(_qelenc32, m) {
    m.doc() = "The native part of qelenc32: encoder contexts of libqelenc32.";

    // No constructor is bound, so Python code gets packets from encode() and flush() and cannot
    // make one itself.
    py::class_<Packet>(m, "Packet", "One coded frame.")
        .def_property_readonly("data", [](const Packet &p) { return p.data; },
                               "The coded bytes, as the library wrote them (bytes).")
        .def_readonly("key", &Packet::key, "True when the frame's picture was coded intra: a key frame.")
        .def_readonly("levels", &Packet::levels,
                      "The coded bytes of each level (a list of bytes): one entry covering the data for a "
                      "one-level stream, one per level for a multi-level one.")
        .def_readonly("quantisers", &Packet::quantisers,
                      "The quantiser each level was coded at (0 for a skipped level).")
        .def_readonly("skipped", &Packet::skipped, "For each level, True when rate control skipped it.")
        .def_readonly("held_end", &Packet::heldEnd,
                      "Under frame pairing, where the held frame's picture ends in data (0: one picture).")
        .def("__len__", [](const Packet &p) { return py::len(p.data); })
        .def("__repr__", [](const Packet &p) {
            return "<qelenc32.Packet " + std::to_string(py::len(p.data)) + " bytes" + (p.key ? " key" : "") +
                   " quantisers=" + py::str(py::cast(p.quantisers)).cast<std::string>() + ">";
        });

    py::class_<Encoder>(m, "Encoder", R"doc(An encoder: one context of libqelenc32 and its run.

codec        'h263' (EN263_32.DLL) or 'tmsl' (ENCTM_32.DLL, multi-level)
quantiser    the fixed quantiser, 4 to 29, when no bitrate is given
bitrate      kbit/s under rate control (1 to 2147)
bitrates     one rate per level for 'tmsl' (up to 12)
fps          the frame rate the rates are reckoned at
mode         'normal', 'key-frames-only' or 'changed-only' (the last two
             'tmsl' with one bitrate; 'key-frames-only' without a bitrate
             codes every frame as a key frame)
key_interval a key frame every N frames (0: only the first and those the
             library decides)
pairing      hand frames to the codec module in pairs (encode() returns None
             for a held frame; flush() returns the last held one)
preset       the codec module's preset: 'fast', 'medium' or 'slow'
options      the codec module's own options, 'key=value:key=value'

Use it as a context manager or call close(). One encoder serves one thread
at a time; encoders on different threads code at the same time.)doc")
        .def(py::init([](const std::string &codec, int quantiser, std::optional<int> bitrate,
                         std::optional<std::vector<int>> bitrates, double fps, const std::string &mode,
                         int keyInterval, bool pairing, const std::string &preset, const std::string &options) {
                 // The mutex makes an Encoder impossible to copy or move, so the factory returns a
                 // pointer, which pybind11 takes over. ReadSettings runs first, and a bad argument
                 // raises before an Encoder exists.
                 return new Encoder(ReadSettings(codec, quantiser, bitrate, std::move(bitrates), fps, mode,
                                                 keyInterval, pairing, preset, options));
             }),
             py::arg("codec") = "h263", py::arg("quantiser") = 8, py::arg("bitrate") = py::none(),
             py::arg("bitrates") = py::none(), py::arg("fps") = 15.0, py::arg("mode") = "normal",
             py::arg("key_interval") = 0, py::arg("pairing") = false, py::arg("preset") = "medium",
             py::arg("options") = "")
        .def("encode", &Encoder::Encode, py::arg("frame"), py::arg("format") = "bgr24", py::arg("key") = false,
             R"doc(Codes one frame and returns its Packet, or None for a frame that rate
control skipped or that frame pairing holds for the next one.

frame is a numpy array, top row first (a C-contiguous one is read in place
where the library takes its bytes as they are; rgb24, yv12, pal6, pal4 and
plane tuples are packed first):
  bgr24, rgb24     (H, W, 3) uint8
  yuy2, uyvy       (H, W, 2) uint8
  rgb555, rgb565   (H, W) uint16
  yv12, i420       a (Y, U, V) tuple of uint8 planes, or one (H*3/2, W)
                   uint8 array (Y, then U then V for i420, V then U for yv12)
  pal8, pal6, pal4 a tuple (indices, palette): (H, W) uint8 indices and an
                   (N, 3) uint8 palette of red, green, blue
W and H are multiples of 16 up to 352 x 288. key=True asks for a key frame.
A new size, format or palette starts a new run (a key frame). A wrong
shape, dtype or format raises ValueError; a frame the library refuses or
cannot code raises qelenc32.Error (the next frame starts a new run).)doc")
        .def("flush", &Encoder::Flush,
             "Codes the frame that frame pairing still holds and returns its Packet (None when none is held).")
        .def("close", &Encoder::Close, "Ends the run; a frame still held is lost (flush() first).")
        .def_property_readonly("closed", &Encoder::Closed, "True once close() was called.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Encoder &e, py::object, py::object, py::object) {
            // Leaving the `with` block drops a frame that pairing still holds, so flush() belongs
            // inside it. Returning false lets an exception from the block carry on.
            e.Close();
            return false;
        });

    m.attr("SIZE_MULTIPLE") = QELENC_SIZE_MULTIPLE;
    m.attr("LARGEST_WIDTH") = QELENC_LARGEST_WIDTH;
    m.attr("LARGEST_HEIGHT") = QELENC_LARGEST_HEIGHT;
    m.attr("LARGEST_RATE_KBPS") = QELENC_LARGEST_RATE_KBPS;
    m.attr("MAX_LEVELS") = QELENC_MAX_LEVELS;
    m.attr("FINEST_QUANTISER") = QELENC_FINEST_QUANTISER;
    m.attr("COARSEST_FIXED_QUANTISER") = QELENC_COARSEST_FIXED_QUANTISER;
    m.attr("COARSEST_QUANTISER") = QELENC_COARSEST_QUANTISER;
    m.attr("OUTPUT_BUFFER_BYTES") = QELENC_OUTPUT_BUFFER_BYTES;
    m.attr("MODULE_LARGEST_FRAME") = QELENC_MODULE_LARGEST_FRAME;
    // Called on the spot to build the names once, in the order of kFormats; a tuple, so that
    // Python code cannot change the list in place.
    m.attr("FORMATS") = [] {
        py::list names;
        for (const FormatName &f : kFormats) {
            names.append(f.name);
        }
        return py::tuple(names);
    }();
    m.attr("__version__") = QELENC_VERSION;
}
