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

// Chosen by measurement (bench/quality/run.sh, the README's table): fast is
// libavcodec's defaults; medium the most that keeps 300 CIF frames a second
// on one core; slow adds the rate-distortion sub-pixel search and a pre-pass
// of motion search.
constexpr Preset kPresets[] = {
    {QELENC_PRESET_FAST, ""},
    {QELENC_PRESET_MEDIUM, "mbd=rd:trellis=1:mpv_flags=+cbp_rd+mv0:last_pred=3:dia_size=4"},
    {QELENC_PRESET_SLOW, "mbd=rd:trellis=1:mpv_flags=+cbp_rd+mv0:last_pred=3:dia_size=4:subcmp=rd:mepre=2:precmp=satd"},
};
constexpr char kDefaultPreset[] = QELENC_DEFAULT_PRESET;
constexpr char kPresetKey[] = "preset";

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
    for (const AVDictionaryEntry *e = nullptr; (e = av_dict_get(user, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr;) {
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
