// The encoder settings a user picks for the reference modules without a
// word in the parameter block: QELENC_CODEC_OPTIONS holds `preset=NAME` and
// libavcodec encoder options as `key=value:key=value`, read at ENC_Init.
// A preset is a set of those options; the user's own come on top of it.
#pragma once

#include <qelenc/limits.h>

#include <string>

struct AVCodecContext;
struct AVDictionary;

namespace modules {

constexpr char kOptionsVariable[] = QELENC_CODEC_OPTIONS_VARIABLE;

class CodecOptions {
public:
    CodecOptions() = default;
    CodecOptions(const CodecOptions &) = delete;
    CodecOptions &operator=(const CodecOptions &) = delete;
    ~CodecOptions();

    // Reads `text` (the variable's value; null or empty: the default
    // preset). False, with `error` saying why, for text that does not
    // parse, an unknown preset or an option the module keeps to itself.
    // `source` names the text in the error ("the codec options", or the
    // variable's name).
    bool Read(const char *text, std::string *error, const char *source = "the codec options text");
    // Reads the variable, as Read does.
    bool ReadEnvironment(std::string *error);
    // Sets every option on a context not yet opened. False, with `error`
    // naming the option, for one the encoder does not have or a value it
    // refuses.
    bool ApplyTo(AVCodecContext *context, std::string *error) const;

private:
    AVDictionary *options_ = nullptr;
};

} // namespace modules
