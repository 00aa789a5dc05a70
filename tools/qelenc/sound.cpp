/*
 * Sound packets are read from a second demuxer and either moved to the output's clock as they are,
 * or passed through decoder, resampler, sample FIFO and encoder. Open comes first, then AddStream,
 * which picks the path, then WriteUntil with growing times as the pictures advance, and Finish
 * last. Both paths share the State: its offsets turn input times into output times, and its single
 * packet serves for input packets and for coded ones. Progress is kept as the end time of the last
 * copied packet or as a count of samples given to the encoder.
 */
#include "sound.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "messages.h"

namespace qelenc_tool {

namespace {

// The codecs each container takes as they are; any other sound is coded.
struct Takes {
    const char *container;
    // Slots beyond the listed codecs are zero, which is AV_CODEC_ID_NONE; the lookup refuses that
    // value, so a stream of unknown codec does not match an unused slot.
    AVCodecID codecs[8];
};
constexpr Takes kTakes[] = {
    {"avi", {AV_CODEC_ID_MP3, AV_CODEC_ID_MP2, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_U8, AV_CODEC_ID_AC3}},
    {"matroska",
     {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_OPUS, AV_CODEC_ID_VORBIS, AV_CODEC_ID_AC3, AV_CODEC_ID_FLAC,
      AV_CODEC_ID_PCM_S16LE}},
    {"mov", {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3}},
    {"mp4", {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3}},
    {"3gp", {AV_CODEC_ID_AAC}},
};

// This function hides the struct of the same name from here on, so naming the type below would
// need "struct Takes". A container absent from the table gives false, and its sound is coded.
bool Takes(const AVOutputFormat *container, AVCodecID codec) {
    for (const auto &t : kTakes) {
        if (std::strcmp(container->name, t.container) == 0) {
            for (AVCodecID c : t.codecs) {
                if (c == codec && c != AV_CODEC_ID_NONE) {
                    // The query can also return a negative value when the muxer cannot tell; only
                    // a clear 1 allows copying.
                    return avformat_query_codec(container, codec, FF_COMPLIANCE_NORMAL) == 1;
                }
            }
        }
    }
    return false;
}

// AVI's usual sound, where this libavcodec has an MP3 encoder; PCM else.
const AVCodec *EncoderFor(const AVOutputFormat *container) {
    if (std::strcmp(container->name, "avi") == 0) {
        const AVCodec *mp3 = avcodec_find_encoder(AV_CODEC_ID_MP3);
        return mp3 != nullptr ? mp3 : avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    }
    return avcodec_find_encoder(AV_CODEC_ID_AAC);
}

constexpr int kPcmFrame = 1024;          // samples a packet for coders of any frame size
constexpr int kAacBitsPerChannel = 64000; // 128 kbit/s stereo, ffmpeg's usual AAC rate
// 96 kbit/s for mono, 192 for stereo.
constexpr int kMp3BitsPerChannel = 96000;

// A null list means the encoder names no fixed rates, so the wanted one stands. Otherwise an exact
// match wins, then the smallest distance, with the earlier entry kept on a tie. With 44100, 48000
// and 32000 listed, a wanted 96000 gives 48000.
int ChooseRate(const AVCodec *codec, int wanted) {
    if (codec->supported_samplerates == nullptr) {
        return wanted;
    }
    int best = codec->supported_samplerates[0];
    for (const int *r = codec->supported_samplerates; *r != 0; ++r) {
        if (*r == wanted) {
            return wanted;
        }
        // The nearest rate at or above the input's keeps all of its band.
        if (std::abs(*r - wanted) < std::abs(best - wanted)) {
            best = *r;
        }
    }
    return best;
}

} // namespace

struct SoundTrack::State {
    // Open and AddStream can return early with some members still null. The libav free functions
    // accept that, so a partly built State can be destroyed as it is.
    ~State() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&coded);
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        swr_free(&resampler);
        if (fifo != nullptr) {
            av_audio_fifo_free(fifo);
        }
        avformat_close_input(&input);
    }

    // Borrowed, and asked once, in Start: it must still exist at the first WriteUntil or Finish.
    const PictureSource *pictures = nullptr;
    AVFormatContext *input = nullptr;
    int in = -1;   // the sound's stream in `input`
    int out = -1;  // and in the output
    int64_t origin = 0;  // the input's start, in microseconds
    // AddStream decides copy, Read sets ended, and Start sets started once startUs is fixed.
    bool copy = false, ended = false, started = false;
    int64_t startUs = 0;  // the first picture's time from the input's start
    int64_t cutStartUs = 0;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr, *coded = nullptr;
    // Copying: where the last packet written ends, in microseconds of the
    // output's time.
    int64_t copiedUntilUs = 0;
    // Coding.
    AVCodecContext *decoder = nullptr, *encoder = nullptr;
    SwrContext *resampler = nullptr;
    AVAudioFifo *fifo = nullptr;
    int64_t samples = 0;      // samples given to the encoder (its pts)
    int64_t dropFirst = 0;    // samples from before the first picture still to drop
    bool positioned = false;  // the first decoded frame has placed the sound

    // Right only after Start has set startUs. With an input start of 1400000 us and a first
    // picture 40000 us later, a packet at tick 135000 of a 1/90000 base is at 1500000 us, so it
    // lands at 60000 us of the output.
    int64_t OutputUs(int64_t time, AVRational base) const {
        return av_rescale_q(time, base, AV_TIME_BASE_Q) - origin - startUs;
    }
    // These two convert between output time and encoder samples, so they need the coding path's
    // encoder. At 48000 Hz, 20000 us are 960 samples.
    int64_t SamplesAt(int64_t us) const { return av_rescale(us, encoder->sample_rate, AV_TIME_BASE); }
    int64_t CodedUs() const { return av_rescale(samples, AV_TIME_BASE, encoder->sample_rate); }

    bool Write(AVFormatContext *output, AVPacket *p, AVRational from, std::string *error) {
        p->stream_index = out;
        // The output's time base is read at each write because the muxer may replace the one
        // AddStream proposed when it writes the header.
        av_packet_rescale_ts(p, from, output->streams[out]->time_base);
        // The muxer takes over the packet's reference and leaves the packet blank, so callers may
        // unref or refill it afterwards.
        const int ret = av_interleaved_write_frame(output, p);
        if (ret < 0) {
            *error = "cannot write the sound: " + AvError(ret);
            return false;
        }
        return true;
    }

    // The first picture's time is known once a picture was decoded, which
    // is before the first frame is written.
    void Start() {
        // Fixed at the first call: a later change would shift new packets against those already
        // written.
        if (!started) {
            const int64_t first = pictures->FirstTimeUs();
            // Without it (no picture decoded here), where the cut begins.
            startUs = first != kNoTime ? first : std::max<int64_t>(cutStartUs, 0);
            started = true;
        }
    }

    // True also covers a packet that was passed over, so the caller's loop just reads on; false
    // means a failed write. An endUs of kNoTime sets no end.
    bool CopyPacket(AVFormatContext *output, int64_t endUs, std::string *error) {
        const AVRational base = input->streams[in]->time_base;
        if (packet->pts == AV_NOPTS_VALUE) {
            packet->pts = packet->dts;
        }
        // With neither time the packet cannot be placed against the pictures, so it is left out.
        if (packet->pts == AV_NOPTS_VALUE) {
            return true;
        }
        const int64_t at = OutputUs(packet->pts, base);
        const int64_t lasts = av_rescale_q(packet->duration, base, AV_TIME_BASE_Q);
        // The packet whose middle is nearest after the first picture starts
        // the sound, at 0 (AVI places the sound by its bytes alone): the
        // sound is off by at most half a packet. The ones before it go.
        constexpr int64_t kSlackUs = 1000;
        // For a packet of 24000 us, a start at -10000 gives 2000 and is kept, while -14000 gives
        // -2000 and is dropped. The slack lets a packet with no or a very short duration start up
        // to 1 ms early. At the other end a packet is kept if it starts before endUs, even if it
        // runs past it.
        if (at + std::max<int64_t>(lasts / 2, kSlackUs) < 0 || (endUs != kNoTime && at >= endUs)) {
            return true;
        }
        const int64_t shift = av_rescale_q(origin + startUs, AV_TIME_BASE_Q, base);
        // pts is clamped before dts because it is the upper bound of the clamp below, and
        // std::clamp requires that bound not to be under the lower one, 0.
        packet->pts = std::max<int64_t>(packet->pts - shift, 0);
        // Nothing before 0 either: the muxer would shift the pictures too.
        packet->dts = packet->dts != AV_NOPTS_VALUE ? std::clamp<int64_t>(packet->dts - shift, 0, packet->pts)
                                                    : packet->pts;
        copiedUntilUs = at + lasts;
        // The byte position belonged to the input file and means nothing in the output.
        packet->pos = -1;
        return Write(output, packet, base, error);
    }

    // Resampled samples into the FIFO, those from before the first picture
    // dropped and a gap before the sound's first sample filled with silence.
    bool Queue(const AVFrame *from, std::string *error) {
        // A null frame flushes the resampler. It is allowed only once positioned is set, since
        // placing the sound reads the frame's time.
        if (!positioned) {
            positioned = true;
            const int64_t time = from->best_effort_timestamp;
            const int64_t at = time != AV_NOPTS_VALUE ? OutputUs(time, input->streams[in]->time_base) : 0;
            // Only the first frame is placed by its time, or at 0 if it has none; later frames are
            // appended in sequence. At 48000 Hz a start at -20000 us gives -960, so 960 samples
            // are dropped, and one at 10000 us gives 480 samples of silence.
            const int64_t first = SamplesAt(at);
            if (first < 0) {
                dropFirst = -first;
            } else if (first > 0) {
                AVFrame *silence = av_frame_alloc();
                silence->format = encoder->sample_fmt;
                av_channel_layout_copy(&silence->ch_layout, &encoder->ch_layout);
                silence->nb_samples = static_cast<int>(std::min<int64_t>(first, INT32_MAX / 8));
                silence->sample_rate = encoder->sample_rate;
                if (av_frame_get_buffer(silence, 0) < 0) {
                    av_frame_free(&silence);
                    *error = "cannot code the sound: out of memory";
                    return false;
                }
                av_samples_set_silence(silence->extended_data, 0, silence->nb_samples, encoder->ch_layout.nb_channels,
                                       encoder->sample_fmt);
                // The silence is already in the encoder's format and rate, so it bypasses the
                // resampler and goes in ahead of the first converted samples.
                av_audio_fifo_write(fifo, reinterpret_cast<void **>(silence->extended_data), silence->nb_samples);
                av_frame_free(&silence);
            }
        }
        // An upper bound that includes samples the resampler still holds, so the buffer also
        // suffices for a flush with no input. The real count is the result of swr_convert.
        const int room = swr_get_out_samples(resampler, from != nullptr ? from->nb_samples : 0);
        if (room <= 0) {
            return true;
        }
        uint8_t **data = nullptr;
        if (av_samples_alloc_array_and_samples(&data, nullptr, encoder->ch_layout.nb_channels, room,
                                               encoder->sample_fmt, 0) < 0) {
            *error = "cannot code the sound: out of memory";
            return false;
        }
        const int made = swr_convert(resampler, data, room, from != nullptr ? const_cast<const uint8_t **>(from->extended_data) : nullptr,
                                     from != nullptr ? from->nb_samples : 0);
        if (made > 0) {
            av_audio_fifo_write(fifo, reinterpret_cast<void **>(data), made);
        }
        // Two allocations: the sample block behind data[0], then the array of plane pointers. Both
        // go before the error check, so a failed conversion leaks neither.
        av_freep(&data[0]);
        av_freep(&data);
        if (made < 0) {
            *error = "cannot resample the sound: " + AvError(made);
            return false;
        }
        // The drop may take several calls: with 960 to drop and 700 queued, all 700 go and 260
        // remain for the next frame. Silence and dropping exclude each other, so no silence is
        // removed here.
        const int64_t drop = std::min<int64_t>(dropFirst, av_audio_fifo_size(fifo));
        av_audio_fifo_drain(fifo, static_cast<int>(drop));
        dropFirst -= drop;
        return true;
    }

    bool Receive(AVFormatContext *output, std::string *error) {
        for (;;) {
            const int ret = avcodec_receive_packet(encoder, packet);
            // EAGAIN means the encoder wants more samples, AVERROR_EOF that it was flushed and is
            // empty; both are normal ends of the loop.
            if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
                return true;
            }
            if (ret < 0) {
                *error = "cannot code the sound: " + AvError(ret);
                return false;
            }
            if (!Write(output, packet, encoder->time_base, error)) {
                return false;
            }
        }
    }

    // Codes the FIFO's whole frames (and at the end what is left), never
    // past `limit` samples.
    bool Code(AVFormatContext *output, int64_t limit, bool last, std::string *error) {
        const int size = encoder->frame_size > 0 ? encoder->frame_size : kPcmFrame;
        for (;;) {
            int n = std::min(size, av_audio_fifo_size(fifo));
            if (limit >= 0) {
                // WriteUntil codes without a limit, so samples may already exceed it here; n then
                // turns negative and the next test ends the loop.
                n = static_cast<int>(std::min<int64_t>(n, limit - samples));
            }
            // An encoder with a fixed frame size accepts a short frame only as its last one, so a
            // remainder waits for more samples until last is set.
            if (n <= 0 || (n < size && !last)) {
                return true;
            }
            // The encoder may still hold the previous buffer, so each frame gets a new one. The
            // unref also resets the fields, which is why all of them are set again.
            av_frame_unref(coded);
            coded->format = encoder->sample_fmt;
            av_channel_layout_copy(&coded->ch_layout, &encoder->ch_layout);
            coded->sample_rate = encoder->sample_rate;
            coded->nb_samples = n;
            if (av_frame_get_buffer(coded, 0) < 0) {
                *error = "cannot code the sound: out of memory";
                return false;
            }
            av_audio_fifo_read(fifo, reinterpret_cast<void **>(coded->extended_data), n);
            // The encoder's priming samples come first, at time 0: a
            // negative time would make the muxer shift the pictures too.
            coded->pts = samples + encoder->initial_padding;
            // Counts the sound without the priming samples, so CodedUs and limit compare directly
            // with picture times.
            samples += n;
            const int ret = avcodec_send_frame(encoder, coded);
            if (ret < 0) {
                *error = "cannot code the sound: " + AvError(ret);
                return false;
            }
            // Emptying the encoder after each frame keeps the next avcodec_send_frame from being
            // refused with EAGAIN.
            if (!Receive(output, error)) {
                return false;
            }
            if (n < size) {
                return true;  // a short frame ends the stream
            }
        }
    }

    // A null packet starts the decoder's drain. Its send result is ignored, so the frames still
    // held are collected either way; false comes only from Queue.
    bool DecodePacket(AVPacket *p, std::string *error) {
        if (avcodec_send_packet(decoder, p) < 0 && p != nullptr) {
            return true;  // a damaged packet is passed over, as players do
        }
        while (avcodec_receive_frame(decoder, frame) == 0) {
            const bool queued = Queue(frame, error);
            av_frame_unref(frame);
            if (!queued) {
                return false;
            }
        }
        return true;
    }

    // Reads the next packet of the sound; false at the end of the input.
    bool Read() {
        // On true the caller must unref the packet. Any negative result, a read error included,
        // ends the sound.
        while (av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == in) {
                return true;
            }
            av_packet_unref(packet);
        }
        ended = true;
        return false;
    }
};

std::unique_ptr<SoundTrack> SoundTrack::Open(const std::string &path, const std::string &format, const InputCut &cut,
                                             const PictureSource &pictures, std::string *error) {
    error->clear();
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<SoundTrack> track(new SoundTrack);
    track->s_.reset(new State);
    State &s = *track->s_;
    s.pictures = &pictures;
    const AVInputFormat *given = format.empty() ? nullptr : av_find_input_format(format.c_str());
    if (avformat_open_input(&s.input, path.c_str(), given, nullptr) < 0 ||
        avformat_find_stream_info(s.input, nullptr) < 0) {
        return nullptr;  // the picture source has said why already
    }
    s.in = av_find_best_stream(s.input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (s.in < 0) {
        return nullptr;
    }
    // Only the sound is read from this demuxer.
    for (unsigned i = 0; i < s.input->nb_streams; ++i) {
        s.input->streams[i]->discard = static_cast<int>(i) == s.in ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    s.cutStartUs = cut.startUs;
    s.origin = s.input->start_time != AV_NOPTS_VALUE ? s.input->start_time : 0;
    if (cut.startUs > 0) {
        // The sound is read from a little before the cut; what lies before
        // the first picture is dropped.
        const int64_t at = s.origin + cut.startUs;
        // Stream -1 takes the time in microseconds, on the input's own clock: a start of 1400000
        // and a cut at 10000000 seek to 11400000. The upper bound is the target itself, so the
        // seek does not land after the cut. If it fails, reading goes on from the current position
        // and earlier sound is dropped by its time.
        avformat_seek_file(s.input, -1, INT64_MIN, at, at, 0);
    }
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    s.coded = av_frame_alloc();
    return track;
}

// Defined here because the unique_ptr needs the complete State to delete it.
SoundTrack::~SoundTrack() = default;

bool SoundTrack::AddStream(AVFormatContext *output, std::string *error) {
    State &s = *s_;
    const AVCodecParameters *from = s.input->streams[s.in]->codecpar;
    AVStream *stream = avformat_new_stream(output, nullptr);
    if (stream == nullptr) {
        *error = "cannot add the sound's stream: out of memory";
        return false;
    }
    s.out = stream->index;
    s.copy = Takes(output->oformat, from->codec_id);
    if (s.copy) {
        avcodec_parameters_copy(stream->codecpar, from);
        // The tag belongs to the input's container; 0 lets the muxer choose its own.
        stream->codecpar->codec_tag = 0;
        stream->time_base = s.input->streams[s.in]->time_base;
        return true;
    }
    const char *name = avcodec_get_name(from->codec_id);
    const AVCodec *decoding = avcodec_find_decoder(from->codec_id);
    const AVCodec *coding = EncoderFor(output->oformat);
    if (decoding == nullptr || coding == nullptr) {
        *error = std::string("cannot keep the input's sound (") + name + "): libavcodec has no " +
                 (decoding == nullptr ? "decoder for it" : "encoder for the container");
        return false;
    }
    s.decoder = avcodec_alloc_context3(decoding);
    avcodec_parameters_to_context(s.decoder, from);
    // Tells the decoder the unit of packet times, which it needs to correct a frame's time when it
    // trims samples. It is set before the decoder is opened.
    s.decoder->pkt_timebase = s.input->streams[s.in]->time_base;
    int ret = avcodec_open2(s.decoder, decoding, nullptr);
    if (ret < 0) {
        *error = std::string("cannot decode the input's sound (") + name + "): " + AvError(ret);
        return false;
    }
    s.encoder = avcodec_alloc_context3(coding);
    // The encoder's first listed format is taken, and the resampler converts whatever the decoder
    // gives to it.
    s.encoder->sample_fmt = coding->sample_fmts != nullptr ? coding->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    s.encoder->sample_rate = ChooseRate(coding, s.decoder->sample_rate > 0 ? s.decoder->sample_rate : 48000);
    // Up to stereo for MP3 and PCM in AVI, the input's channels for AAC.
    const int channels = s.decoder->ch_layout.nb_channels;
    // Six channels stay six for AAC but become two for MP3 or PCM. An unknown count or more than
    // eight gives stereo.
    if (coding->id == AV_CODEC_ID_AAC && channels > 0 && channels <= 8) {
        av_channel_layout_default(&s.encoder->ch_layout, channels);
    } else {
        av_channel_layout_default(&s.encoder->ch_layout, channels == 1 ? 1 : 2);
    }
    const int perChannel = coding->id == AV_CODEC_ID_AAC ? kAacBitsPerChannel : kMp3BitsPerChannel;
    // Channels beyond two add nothing: AAC gets 64000 for mono and 128000 for stereo or more.
    s.encoder->bit_rate = static_cast<int64_t>(perChannel) * std::min(s.encoder->ch_layout.nb_channels, 2);
    s.encoder->time_base = AVRational{1, s.encoder->sample_rate};
    // Such containers keep the encoder's setup data in their header. The flag has to be set before
    // avcodec_open2, and the parameters are copied after it, once that data exists.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) {
        s.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    ret = avcodec_open2(s.encoder, coding, nullptr);
    if (ret < 0) {
        *error = std::string("cannot open the ") + coding->name + " encoder for the sound: " + AvError(ret);
        return false;
    }
    AVChannelLayout inLayout{};
    // The resampler needs to know which channel is which. A layout that gives only a count is
    // replaced by the default one for that count, or by stereo when the count is 0.
    if (s.decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || s.decoder->ch_layout.nb_channels == 0) {
        av_channel_layout_default(&inLayout, channels > 0 ? channels : 2);
    } else {
        av_channel_layout_copy(&inLayout, &s.decoder->ch_layout);
    }
    ret = swr_alloc_set_opts2(&s.resampler, &s.encoder->ch_layout, s.encoder->sample_fmt, s.encoder->sample_rate,
                              &inLayout, s.decoder->sample_fmt, s.decoder->sample_rate, 0, nullptr);
    // Freed before the result is checked, so the failure path releases it too.
    av_channel_layout_uninit(&inLayout);
    if (ret < 0 || swr_init(s.resampler) < 0) {
        *error = "cannot resample the sound for the " + std::string(coding->name) + " encoder";
        return false;
    }
    s.fifo = av_audio_fifo_alloc(s.encoder->sample_fmt, s.encoder->ch_layout.nb_channels, kPcmFrame);
    avcodec_parameters_from_context(stream->codecpar, s.encoder);
    stream->time_base = s.encoder->time_base;
    return s.fifo != nullptr;
}

// Sound may run past untilUs by the rest of a packet or frame, and the next call goes on from
// there. Running out of input is no failure.
bool SoundTrack::WriteUntil(AVFormatContext *output, int64_t untilUs, std::string *error) {
    State &s = *s_;
    s.Start();
    if (s.copy) {
        // Read comes last in the condition, so a packet is taken from the input only when it will
        // be handled.
        while (!s.ended && s.copiedUntilUs < untilUs && s.Read()) {
            const bool ok = s.CopyPacket(output, kNoTime, error);
            av_packet_unref(s.packet);
            if (!ok) {
                return false;
            }
        }
        return true;
    }
    while (!s.ended && s.CodedUs() < untilUs) {
        if (s.Read()) {
            const bool ok = s.DecodePacket(s.packet, error);
            // Released before Code, whose Receive fills this same packet with coded sound.
            av_packet_unref(s.packet);
            if (!ok || !s.Code(output, -1, false, error)) {
                return false;
            }
        }
    }
    return true;
}

bool SoundTrack::Finish(AVFormatContext *output, int64_t endUs, std::string *error) {
    State &s = *s_;
    s.Start();
    if (s.copy) {
        while (!s.ended && s.copiedUntilUs < endUs && s.Read()) {
            const bool ok = s.CopyPacket(output, endUs, error);
            av_packet_unref(s.packet);
            if (!ok) {
                return false;
            }
        }
        return true;
    }
    const int64_t limit = s.SamplesAt(endUs);
    // Samples waiting in the FIFO count too, since Code holds back an incomplete frame. For a
    // limit of 48000 with frames of 1024, 46 frames give 47104; once 896 more are queued the loop
    // stops, and the last Code call sends them as a short frame.
    while (!s.ended && s.samples + av_audio_fifo_size(s.fifo) < limit) {
        if (s.Read()) {
            const bool ok = s.DecodePacket(s.packet, error);
            av_packet_unref(s.packet);
            if (!ok || !s.Code(output, limit, false, error)) {
                return false;
            }
        }
    }
    // If the limit was reached first, the FIFO already holds enough and the decoder's remainder
    // would lie past the end.
    if (s.ended) {
        // What the decoder and the resampler still hold.
        if (!s.DecodePacket(nullptr, error) || (s.positioned && !s.Queue(nullptr, error))) {
            return false;
        }
    }
    if (!s.Code(output, limit, true, error)) {
        return false;
    }
    // A null frame makes the encoder release its delayed packets, which Receive then writes. It
    // accepts no sound after that, so Finish must be the last writing call.
    avcodec_send_frame(s.encoder, nullptr);
    return s.Receive(output, error);
}

// Tells the outcome only after AddStream; before it the text reads "none coded from" and the
// input's codec.
std::string SoundTrack::Description() const {
    const char *from = avcodec_get_name(s_->input->streams[s_->in]->codecpar->codec_id);
    if (s_->copy) {
        return std::string(from) + " copied";
    }
    return std::string(s_->encoder != nullptr ? avcodec_get_name(s_->encoder->codec_id) : "none") + " coded from " +
           from;
}

} // namespace qelenc_tool
