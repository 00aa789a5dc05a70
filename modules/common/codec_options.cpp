#include "codec_options.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace modules {

namespace {

struct Preset {
    const char *name;
    const char *options;
};

// Chosen by measurement (bench/quality/run.sh, docs/measurements.md): fast
// is libavcodec's defaults; medium its rate-distortion macroblock decisions
// and a wider search, which keep 300 CIF frames a second on one core on
// every clip (trellis quantisation does not: it halves the speed on noise
// and fine detail); slow adds trellis quantisation with the coded-block
// choice and residual skipping by rate and distortion, the rate-distortion
// sub-pixel search, a pre-pass of motion search, a wider search still and
// the encoder's noise reduction in the transform. Neither tries the zero
// vector for every macroblock (mv0): on fine detail it trades SSIM for
// PSNR. A motion-vector penalty below libavcodec's 256 pays on both
// measures.
constexpr Preset kPresets[] = {
    {QELENC_PRESET_FAST, ""},
    {QELENC_PRESET_MEDIUM, "mbd=rd:last_pred=3:dia_size=4:mepc=192"},
    {QELENC_PRESET_SLOW, "mbd=rd:trellis=1:mpv_flags=+cbp_rd+skip_rd:last_pred=5:dia_size=6:mepc=192:subcmp=rd:mepre=2:"
             "precmp=satd:noise_reduction=100"},
};
constexpr char kDefaultPreset[] = QELENC_DEFAULT_PRESET;
constexpr char kPresetKey[] = "preset";

// The stream's optional modes. baseline is every decoder's; advanced would
// be the advanced-prediction annex (four vectors, overlapped motion
// compensation), which libavcodec's H.263 encoder writes only with its
// simple macroblock decisions and whose pictures libavcodec's decoder does
// not rebuild as the encoder coded them (they drift from the first delta
// frame on): refused until an encoder and a decoder agree on it.
struct Profile {
    const char *name;
    const char *refusal;  // null: allowed
};
constexpr Profile kProfiles[] = {
    {"baseline", nullptr},
    {"advanced", "profile \"advanced\" is refused: libavcodec's overlapped motion compensation does not decode "
                 "to the encoder's own pictures"},
};
constexpr char kProfileKey[] = "profile";

// What the module keeps to itself: the picture's size, format and clock,
// where key frames fall, the quantiser (the library's rate control), one
// picture out for every picture in, one thread, and the stream's syntax
// (baseline H.263, or the H.263+ the module writes today).
constexpr const char *kModuleOwned[] = {
    "video_size", "pixel_format", "time_base", "framerate", "g", "keyint_min", "sc_threshold", "bf", "flags",
    "b", "bt", "maxrate", "minrate", "bufsize", "global_quality", "qmin", "qmax", "qdiff", "qblur", "qcomp",
    "lmin", "lmax", "mblmin", "mblmax", "i_qfactor", "i_qoffset", "rc_init_occupancy", "rc_max_vbv_use",
    "rc_min_vbv_use", "rc_eq", "qsquish", "rc_qmod_amp", "rc_qmod_freq", "rc_init_cplx", "rc_buf_aggressivity",
    "skip_threshold", "skip_factor", "skip_exp", "threads", "thread_type", "obmc", "umv", "aiv",
    "structured_slices", "error_rate", "strict",
};

const Preset *FindPreset(const char *name) {
    for (const Preset &p : kPresets) {
        if (std::strcmp(p.name, name) == 0) {
            return &p;
        }
    }
    return nullptr;
}

bool IsModuleOwned(const char *key) {
    for (const char *owned : kModuleOwned) {
        if (std::strcmp(owned, key) == 0) {
            return true;
        }
    }
    return false;
}

// False, with `error` saying why, for a profile that is unknown or refused.
bool ReadProfile(const AVDictionary *user, std::string *error) {
    const AVDictionaryEntry *named = av_dict_get(user, kProfileKey, nullptr, 0);
    if (named == nullptr) {
        return true;
    }
    for (const Profile &p : kProfiles) {
        if (std::strcmp(p.name, named->value) == 0) {
            if (p.refusal != nullptr) {
                *error = p.refusal;
            }
            return p.refusal == nullptr;
        }
    }
    *error = std::string("unknown profile \"") + named->value + "\" (baseline or advanced)";
    return false;
}

// Rate-distortion choice of each macroblock's quantiser (mpv_flags qp_rd)
// moves the picture's mean quantiser off the library's (8.2 for 8 on a pan):
// the quantiser is rate control's. libavcodec's masking options (lumi_mask,
// tcplx_mask, ...) change nothing under a fixed quantiser and stay allowed.
bool MovesTheQuantiser(const AVDictionaryEntry &e) {
    if (std::strcmp(e.key, "mpv_flags") != 0) {
        return false;
    }
    for (const char *at = std::strstr(e.value, "qp_rd"); at != nullptr; at = std::strstr(at + 1, "qp_rd")) {
        if (at == e.value || at[-1] != '-') {
            return true;
        }
    }
    return false;
}

bool Parse(const char *text, AVDictionary **into) { return av_dict_parse_string(into, text, "=", ":", 0) >= 0; }

} // namespace

CodecOptions::~CodecOptions() { av_dict_free(&options_); }

bool CodecOptions::Read(const char *text, std::string *error, const char *source) {
    av_dict_free(&options_);
    AVDictionary *user = nullptr;
    if (text != nullptr && !Parse(text, &user)) {
        av_dict_free(&user);
        *error = std::string(source) + " does not read as key=value:key=value: \"" + text + "\"";
        return false;
    }
    const AVDictionaryEntry *named = av_dict_get(user, kPresetKey, nullptr, 0);
    const std::string presetName = named != nullptr ? named->value : kDefaultPreset;
    const Preset *preset = FindPreset(presetName.c_str());
    if (preset == nullptr) {
        av_dict_free(&user);
        *error = "unknown preset \"" + presetName + "\" (fast, medium or slow)";
        return false;
    }
    av_dict_set(&user, kPresetKey, nullptr, 0);
    if (!ReadProfile(user, error)) {
        av_dict_free(&user);
        return false;
    }
    av_dict_set(&user, kProfileKey, nullptr, 0);
    for (const AVDictionaryEntry *e = nullptr; (e = av_dict_get(user, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr;) {
        if (MovesTheQuantiser(*e)) {
            *error = "codec option \"mpv_flags=" + std::string(e->value) +
                     "\" sets qp_rd, which moves the quantiser away from the library's";
            av_dict_free(&user);
            return false;
        }
        if (IsModuleOwned(e->key)) {
            *error = std::string("codec option \"") + e->key + "\" is the module's own and cannot be set";
            av_dict_free(&user);
            return false;
        }
    }
    // The user's options over the preset's.
    Parse(preset->options, &options_);
    av_dict_copy(&options_, user, 0);
    av_dict_free(&user);
    return true;
}

bool CodecOptions::ReadEnvironment(std::string *error) {
#if defined(_WIN32)
    // The process's own environment block, which the C runtime's copy may
    // not follow.
    const DWORD length = GetEnvironmentVariableA(kOptionsVariable, nullptr, 0);
    std::string value(length, '\0');
    if (length == 0 || GetEnvironmentVariableA(kOptionsVariable, &value[0], length) != length - 1) {
        return Read(nullptr, error);
    }
    value.resize(length - 1);
    return Read(value.c_str(), error, kOptionsVariable);
#else
    return Read(std::getenv(kOptionsVariable), error, kOptionsVariable);
#endif
}

bool CodecOptions::ApplyTo(AVCodecContext *context, std::string *error) const {
    for (const AVDictionaryEntry *e = nullptr; (e = av_dict_get(options_, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr;) {
        const int ret = av_opt_set(context, e->key, e->value, AV_OPT_SEARCH_CHILDREN);
        if (ret == AVERROR_OPTION_NOT_FOUND) {
            *error = std::string("unknown codec option \"") + e->key + "\" for libavcodec's " +
                     context->codec->name + " encoder";
            return false;
        }
        if (ret < 0) {
            *error = std::string("bad value \"") + e->value + "\" for codec option \"" + e->key + "\"";
            return false;
        }
    }
    return true;
}

} // namespace modules
