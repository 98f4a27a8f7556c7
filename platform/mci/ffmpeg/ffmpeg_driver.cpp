// The FFmpeg driver: WAVE, AVI, MPEG and QuickTime media demuxed by
// libavformat, decoded by libavcodec, converted to bottom-up DIB rows by
// libswscale (32 bits a pixel to be drawn, 24 for a capture) and resampled
// to 16-bit interleaved sound by libswresample.
//
// - The medium's facts come from the container once at open: the best
//   video stream gives the size, the frame rate (average rate, else the
//   real base rate) and the frame count (the stream's count, else its
//   duration at that rate); sounds take their length from the audio
//   stream's duration.  Movies measure their length in whole frames.
// - Frames are found by index, index = floor(ms x rate / 1000).  A frame
//   ahead of the last one decoded, and near it, is reached by decoding on;
//   otherwise the demuxer seeks backwards to a key frame before the
//   frame's time stamp and decodes forward to it.  MPEG program streams
//   carry frames without time stamps and seek onto non-key packets, so they
//   are counted: a first pass over the packets (no decoding) counts the
//   pictures and indexes the key frames (byte position, time stamp, frame
//   number); a seek starts at the key frame before the frame wanted, waits
//   for that key frame's picture and counts on from it.
// - At another speed the sound is taken as recorded at speed x its rate and
//   resampled back to its rate (its pitch moves with it, as a tape's does).
// - Everything FFmpeg reads is the file's; sizes are capped before any
//   buffer is made from them.
#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/file.h"
#include "platform/mci/driver.h"

namespace orvo::mci {

namespace {

constexpr int64_t kLargestPicture = int64_t{1} << 26;  // pixels
constexpr int kLongestForwardDecode = 64;               // frames decoded on rather than seeking

struct FormatCloser {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct ScaleCloser {
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};
struct ResampleCloser {
    void operator()(SwrContext *s) const { swr_free(&s); }
};

std::unique_ptr<AVCodecContext, CodecCloser> openDecoder(AVStream *stream) {
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    std::unique_ptr<AVCodecContext, CodecCloser> context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) return nullptr;
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

class FfmpegMedium final : public MediaDriver {
public:
    MCIERROR open(const char *path, bool wantVideo) {
        AVFormatContext *raw = nullptr;
        if (avformat_open_input(&raw, path, nullptr, nullptr) < 0) return MCIERR_INVALID_FILE;
        format_.reset(raw);
        if (avformat_find_stream_info(format_.get(), nullptr) < 0) return MCIERR_INVALID_FILE;
        videoIndex_ = wantVideo ? av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
        audioIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (videoIndex_ < 0 && audioIndex_ < 0) return MCIERR_INVALID_FILE;
        mpegProgram_ = std::strcmp(format_->iformat->name, "mpeg") == 0;
        if (videoIndex_ >= 0 && !describeVideo()) return MCIERR_INVALID_FILE;
        if (audioIndex_ >= 0) describeAudio();
        if (videoIndex_ < 0 && !describeSoundLength()) return MCIERR_INVALID_FILE;
        findBreak();
        return 0;
    }

    const MediaFacts &facts() const override { return facts_; }

    bool frameAt(uint32_t ms, std::vector<uint8_t> &dib) override {
        if (!decodeFrameAt(ms)) return false;
        size_t stride = (static_cast<size_t>(facts_.width) * 3 + 3) & ~size_t{3};
        dib.resize(40 + stride * static_cast<size_t>(facts_.height));  // every row is written below
        return convertShown(AV_PIX_FMT_BGR24, 24, stride, dib.data(), packedScaler_);
    }

    // Drawn at 32 bits a pixel, the rows a renderer copies as they are.
    const uint8_t *drawableFrameAt(uint32_t ms) override {
        if (!decodeFrameAt(ms)) return nullptr;
        if (drawableIndex_ != pictureIndex_) {
            size_t stride = static_cast<size_t>(facts_.width) * 4;
            drawable_.resize(40 + stride * static_cast<size_t>(facts_.height));
            if (!convertShown(AV_PIX_FMT_BGR0, 32, stride, drawable_.data(), drawableScaler_)) return nullptr;
            drawableIndex_ = pictureIndex_;
        }
        return drawable_.data();
    }

    bool renderAudio(uint32_t fromMs, uint32_t toMs, double speed, AudioSink &sink) override;

private:
    bool decodeFrameAt(uint32_t ms) {
        if (videoIndex_ < 0) return false;
        int64_t index = static_cast<int64_t>(std::floor(static_cast<double>(ms) * rate_ / 1000.0 + 1e-9));
        index = std::clamp<int64_t>(index, 0, std::max<int64_t>(0, facts_.frames - 1));
        return decodeFrame(index);
    }

    bool describeVideo() {
        AVStream *stream = format_->streams[videoIndex_];
        AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        int width = stream->codecpar->width, height = stream->codecpar->height;
        if (rate.num <= 0 || rate.den <= 0 || width <= 0 || height <= 0 ||
            int64_t{width} * height > kLargestPicture)
            return false;
        rate_ = av_q2d(rate);
        facts_.hasVideo = true;
        facts_.width = width;
        facts_.height = height;
        facts_.bitsPerPel = 24;
        facts_.rateNumerator = static_cast<uint32_t>(rate.num);
        facts_.rateDenominator = static_cast<uint32_t>(rate.den);
        int64_t frames = stream->nb_frames;
        if (frames <= 0) {
            double seconds = stream->duration > 0 ? stream->duration * av_q2d(stream->time_base)
                             : format_->duration > 0 ? format_->duration / static_cast<double>(AV_TIME_BASE)
                                                     : 0;
            frames = std::llround(seconds * rate_);
        }
        if (mpegProgram_ || frames <= 0) frames = countFrames();
        // Lengths are 32-bit millisecond counts.
        double lengthMs = static_cast<double>(frames) * 1000.0 / rate_;
        if (frames <= 0 || frames > 0x7FFFFFFF || !(lengthMs <= 0x7FFFFFFF)) return false;
        facts_.frames = static_cast<uint32_t>(frames);
        facts_.lengthMs = static_cast<uint32_t>(lengthMs);
        return true;
    }

    // A file cut short declares more than it holds: one pass over the
    // packets of the stream that times the medium finds where its data
    // ends, and a play reaching that point ends in a failure.
    void findBreak() {
        int index = videoIndex_ >= 0 ? videoIndex_ : audioIndex_;
        AVStream *stream = format_->streams[index];
        std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
        if (!packet) return;
        int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        double endMs = -1;
        for (int packets = 0; packets < (1 << 22) && av_read_frame(format_.get(), packet.get()) >= 0; ++packets) {
            if (packet->stream_index == index) {
                int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (ts != AV_NOPTS_VALUE) {
                    double at = (ts - start + std::max<int64_t>(packet->duration, 0)) * av_q2d(stream->time_base) * 1000.0;
                    endMs = std::max(endMs, at);
                } else if (endMs < 0) {
                    endMs = 0;
                }
            }
            av_packet_unref(packet.get());
        }
        avformat_seek_file(format_.get(), -1, INT64_MIN, 0, 0, 0);
        // Streams without time stamps (MPEG program streams, counted by
        // frames) say nothing here; a gap under a frame or 50 ms is rounding.
        double slack = std::max(50.0, rate_ > 0 ? 1000.0 / rate_ : 0.0);
        if (endMs > 0 && endMs + slack < facts_.lengthMs) facts_.breaksAtMs = static_cast<uint32_t>(endMs);
    }

    // The frames of a stream whose container does not count them (MPEG
    // program streams, where durations are estimates), counted from the
    // demuxer's packets without decoding: its parser hands out one picture
    // a packet, and the decoder gives one frame for each.
    //
    // The same pass indexes the key frames: the byte position of each key
    // packet and its time stamp, which gives the number of the frame it
    // shows (the frames follow one another at the frame rate from the one
    // with the earliest stamp), so that a seek can start decoding at the
    // key frame before a frame rather than at the start.
    int64_t countFrames() {
        if (avformat_seek_file(format_.get(), -1, INT64_MIN, 0, 0, 0) < 0 &&
            av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE) < 0)
            return 0;
        std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
        if (!packet) return 0;
        std::vector<std::pair<int64_t, int64_t>> keyPackets;  // position, time stamp
        int64_t count = 0, firstStamp = INT64_MAX;
        for (int packets = 0; packets < (1 << 22) && av_read_frame(format_.get(), packet.get()) >= 0; ++packets) {
            if (packet->stream_index == videoIndex_) {
                ++count;
                if (packet->pts != AV_NOPTS_VALUE) {
                    firstStamp = std::min(firstStamp, packet->pts);
                    if ((packet->flags & AV_PKT_FLAG_KEY) && packet->pos >= 0)
                        keyPackets.emplace_back(packet->pos, packet->pts);
                }
            }
            av_packet_unref(packet.get());
        }
        keyFrames_.clear();
        const double framesPerTick = av_q2d(format_->streams[videoIndex_]->time_base) * rate_;
        for (const auto &[position, stamp] : keyPackets) {
            double index = std::round(static_cast<double>(stamp - firstStamp) * framesPerTick);
            if (index >= 0 && index < static_cast<double>(count))
                keyFrames_.push_back({position, stamp, static_cast<int64_t>(index)});
        }
        std::sort(keyFrames_.begin(), keyFrames_.end(),
                  [](const KeyFrame &a, const KeyFrame &b) { return a.index < b.index; });
        decodedIndex_ = -1;
        return count;
    }

    // MPEG program streams: a byte seek to the last key frame at or before
    // `index`; decoding then skips what comes before that key frame's own
    // picture (pictures of the previous group that lost their reference).
    bool seekToKeyFrame(int64_t index) {
        auto after = std::upper_bound(keyFrames_.begin(), keyFrames_.end(), index,
                                      [](int64_t i, const KeyFrame &k) { return i < k.index; });
        if (after == keyFrames_.begin()) return false;
        const KeyFrame &key = *(after - 1);
        if (key.index <= 0 || av_seek_frame(format_.get(), -1, key.position, AVSEEK_FLAG_BYTE) < 0) return false;
        avcodec_flush_buffers(video_.get());
        draining_ = false;
        decodedIndex_ = key.index - 1;
        syncStamp_ = key.stamp;
        return true;
    }

    void describeAudio() {
        AVCodecParameters *p = format_->streams[audioIndex_]->codecpar;
        facts_.hasAudio = true;
        facts_.channels = p->ch_layout.nb_channels;
        facts_.samplesPerSecond = p->sample_rate;
        int bits = av_get_bits_per_sample(p->codec_id);
        if (bits == 0) bits = p->bits_per_coded_sample;
        if (bits == 0) bits = p->bits_per_raw_sample;
        facts_.bitsPerSample = bits > 0 ? bits : 16;
    }

    bool describeSoundLength() {
        AVStream *stream = format_->streams[audioIndex_];
        double seconds = stream->duration > 0 ? stream->duration * av_q2d(stream->time_base)
                         : format_->duration > 0 ? format_->duration / static_cast<double>(AV_TIME_BASE)
                                                 : 0;
        if (seconds <= 0 || seconds > 0x7FFFFFFF / 1000.0) return false;
        facts_.lengthMs = static_cast<uint32_t>(std::llround(seconds * 1000.0));
        return facts_.channels > 0 && facts_.samplesPerSecond > 0;
    }

    bool rewind() {
        if (!video_) {
            video_ = openDecoder(format_->streams[videoIndex_]);
            if (!video_) return false;
            frame_.reset(av_frame_alloc());
            packet_.reset(av_packet_alloc());
            if (!frame_ || !packet_) return false;
        }
        if (avformat_seek_file(format_.get(), -1, INT64_MIN, 0, 0, 0) < 0 &&
            av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE) < 0)
            return false;
        avcodec_flush_buffers(video_.get());
        draining_ = false;
        decodedIndex_ = -1;
        syncStamp_ = AV_NOPTS_VALUE;
        forgetPicture();
        return true;
    }

    // Decodes the next frame of the video stream into frame_; false at the end.
    bool decodeNext() {
        while (true) {
            int got = avcodec_receive_frame(video_.get(), frame_.get());
            if (got == 0) return true;
            if (got != AVERROR(EAGAIN) || draining_) return false;
            int read = av_read_frame(format_.get(), packet_.get());
            if (read < 0) {
                draining_ = true;
                avcodec_send_packet(video_.get(), nullptr);
                continue;
            }
            if (packet_->stream_index == videoIndex_) avcodec_send_packet(video_.get(), packet_.get());
            av_packet_unref(packet_.get());
        }
    }

    int64_t indexOf(const AVFrame *frame) const {
        AVStream *stream = format_->streams[videoIndex_];
        int64_t ts = frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) return -1;
        int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        return std::llround((ts - start) * av_q2d(stream->time_base) * rate_);
    }

    bool decodeFrame(int64_t index) {
        if (pictureIndex_ == index && hasPicture()) return true;
        if (!video_ && !rewind()) return false;
        bool ahead = decodedIndex_ >= 0 && index > decodedIndex_ && index - decodedIndex_ <= kLongestForwardDecode;
        if (!ahead) {
            forgetPicture();
            if (mpegProgram_ || index == 0) {
                if (!(mpegProgram_ && seekToKeyFrame(index)) && !rewind()) return false;
            } else {
                AVStream *stream = format_->streams[videoIndex_];
                int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
                AVRational frameTime{static_cast<int>(facts_.rateDenominator), static_cast<int>(facts_.rateNumerator)};
                int64_t target = start + av_rescale_q(index, frameTime, stream->time_base);
                if (av_seek_frame(format_.get(), videoIndex_, target, AVSEEK_FLAG_BACKWARD) < 0) {
                    if (!rewind()) return false;
                } else {
                    avcodec_flush_buffers(video_.get());
                    draining_ = false;
                    decodedIndex_ = -1;
                }
            }
        }
        int skipped = 0;
        while (decodeNext()) {
            if (syncStamp_ != AV_NOPTS_VALUE) {
                int64_t stamp = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
                if (stamp != syncStamp_) {
                    // The key frame never showed: count from the start instead.
                    if (++skipped > kLongestForwardDecode && !rewind()) return false;
                    continue;
                }
                syncStamp_ = AV_NOPTS_VALUE;
            }
            int64_t stamped = mpegProgram_ ? -1 : indexOf(frame_.get());
            int64_t at = stamped >= 0 ? stamped : decodedIndex_ + 1;
            decodedIndex_ = at;
            // The frame shown at `index` is the last one starting at or before it.
            if (at > index && hasPicture()) return true;
            if (!keepPicture()) return false;
            pictureIndex_ = at;
            if (at >= index) return true;
        }
        // Past the last frame: the last one decoded stays.
        return hasPicture();
    }

    // The frame shown is kept as decoded (a reference to the decoder's
    // buffers, no copy); it is converted to a DIB only when one is asked
    // for, so frames passed over on the way to another are never converted.
    bool keepPicture() {
        if (frame_->width <= 0 || frame_->height <= 0) return false;
        if (!shown_) shown_.reset(av_frame_alloc());
        if (!shown_) return false;
        av_frame_unref(shown_.get());
        if (av_frame_ref(shown_.get(), frame_.get()) < 0) return false;
        drawableIndex_ = -1;
        return true;
    }
    bool hasPicture() const { return shown_ && shown_->data[0]; }
    void forgetPicture() {
        if (shown_) av_frame_unref(shown_.get());
        pictureIndex_ = drawableIndex_ = -1;
    }

    // Writes a BITMAPINFOHEADER and the shown frame's bottom-up rows of
    // `stride` bytes in `format` after it.  A stream that changes size
    // mid-way is scaled to the size it declared.
    bool convertShown(AVPixelFormat format, int bits, size_t stride, uint8_t *dib,
                      std::unique_ptr<SwsContext, ScaleCloser> &scaler) {
        if (!hasPicture()) return false;
        int width = facts_.width, height = facts_.height;
        scaler.reset(sws_getCachedContext(scaler.release(), shown_->width, shown_->height,
                                          static_cast<AVPixelFormat>(shown_->format), width, height, format,
                                          SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler) return false;
        gdi::BITMAPINFOHEADER header;
        header.biWidth = width;
        header.biHeight = height;
        header.biBitCount = static_cast<gdi::WORD>(bits);
        header.biSizeImage = static_cast<uint32_t>(stride * static_cast<size_t>(height));
        std::memcpy(dib, &header, 40);
        // Bottom-up rows: start at the last row and step backwards.
        uint8_t *rows[4] = {dib + 40 + stride * static_cast<size_t>(height - 1), nullptr, nullptr, nullptr};
        int strides[4] = {-static_cast<int>(stride), 0, 0, 0};
        sws_scale(scaler.get(), shown_->data, shown_->linesize, 0, shown_->height, rows, strides);
        return true;
    }

    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecCloser> video_;
    std::unique_ptr<AVFrame, FrameCloser> frame_;
    std::unique_ptr<AVPacket, PacketCloser> packet_;
    std::unique_ptr<AVFrame, FrameCloser> shown_;  // the frame at pictureIndex_
    std::unique_ptr<SwsContext, ScaleCloser> packedScaler_, drawableScaler_;
    int videoIndex_ = -1, audioIndex_ = -1;
    bool mpegProgram_ = false;
    bool draining_ = false;
    int64_t decodedIndex_ = -1;  // the last frame decoded
    int64_t pictureIndex_ = -1;  // the frame shown_ holds
    int64_t drawableIndex_ = -1;  // the frame drawable_ holds
    struct KeyFrame {
        int64_t position;  // bytes
        int64_t stamp;
        int64_t index;     // the frame's number
    };
    std::vector<KeyFrame> keyFrames_;  // MPEG program streams, by frame number
    int64_t syncStamp_ = AV_NOPTS_VALUE;  // after a byte seek: the key frame awaited
    double rate_ = 0;
    MediaFacts facts_;
};

bool FfmpegMedium::renderAudio(uint32_t fromMs, uint32_t toMs, double speed, AudioSink &sink) {
    if (audioIndex_ < 0 || speed <= 0) return false;
    uint32_t end = toMs && toMs < facts_.lengthMs ? toMs : facts_.lengthMs;
    if (end < fromMs) return false;
    AVStream *stream = format_->streams[audioIndex_];
    auto decoder = openDecoder(stream);
    if (!decoder) return false;
    int channels = std::clamp(facts_.channels, 1, 8);
    // The samples are taken as if recorded at speed x their rate and
    // resampled back to the rate: faster, and higher, as a tape plays.
    int outRate = facts_.samplesPerSecond;
    int inRate = std::max(1, static_cast<int>(std::lround(outRate * speed)));
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SwrContext *rawResampler = nullptr;
    if (swr_alloc_set_opts2(&rawResampler, &layout, AV_SAMPLE_FMT_S16, outRate, &decoder->ch_layout,
                            decoder->sample_fmt, inRate, 0, nullptr) < 0)
        return false;
    std::unique_ptr<SwrContext, ResampleCloser> resampler(rawResampler);
    if (swr_init(resampler.get()) < 0) return false;
    if (!sink.start(channels, outRate)) return false;

    // Output frames wanted, and how many to drop before `fromMs` once the
    // decoder has started from a point at or before it.
    int64_t wanted = static_cast<int64_t>(std::llround((end - fromMs) / 1000.0 / speed * outRate));
    int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    int64_t target = start + av_rescale_q(fromMs, AVRational{1, 1000}, stream->time_base);
    if (fromMs == 0 || av_seek_frame(format_.get(), audioIndex_, target, AVSEEK_FLAG_BACKWARD) < 0)
        avformat_seek_file(format_.get(), -1, INT64_MIN, 0, 0, 0);
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) return false;
    std::vector<int16_t> out;
    int64_t written = 0;
    int64_t skip = -1;  // set from the first frame's time stamp
    bool draining = false, ok = true;
    while (ok && written < wanted) {
        int got = avcodec_receive_frame(decoder.get(), frame.get());
        if (got == AVERROR(EAGAIN) && !draining) {
            if (av_read_frame(format_.get(), packet.get()) < 0) {
                draining = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                if (packet->stream_index == audioIndex_) avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
            }
            continue;
        }
        if (got < 0) break;
        if (skip < 0) {
            int64_t ts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? start : frame->best_effort_timestamp;
            double at = (ts - start) * av_q2d(stream->time_base) * 1000.0;
            skip = std::max<int64_t>(0, std::llround((fromMs - at) / 1000.0 / speed * outRate));
        }
        int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
        if (capacity <= 0) continue;
        out.resize(static_cast<size_t>(capacity) * channels);
        uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(out.data())};
        int converted = swr_convert(resampler.get(), outPlanes, capacity, const_cast<const uint8_t **>(frame->extended_data),
                                    frame->nb_samples);
        if (converted <= 0) continue;
        int64_t first = std::min<int64_t>(skip, converted);
        skip -= first;
        int64_t count = std::min<int64_t>(converted - first, wanted - written);
        if (count > 0) ok = sink.write(out.data() + first * channels, static_cast<size_t>(count));
        written += std::max<int64_t>(0, count);
    }
    // A stream shorter than it declared is padded with silence to its length.
    std::vector<int16_t> silence(4096 * static_cast<size_t>(channels), 0);
    while (ok && written < wanted) {
        int64_t count = std::min<int64_t>(4096, wanted - written);
        ok = sink.write(silence.data(), static_cast<size_t>(count));
        written += count;
    }
    av_channel_layout_uninit(&layout);
    return ok;
}

MCIERROR openWith(const char *element, bool video, std::unique_ptr<MediaDriver> &driver) {
    if (!platform::fileExists(element)) return MCIERR_FILE_NOT_FOUND;
    auto medium = std::make_unique<FfmpegMedium>();
    if (MCIERROR error = medium->open(element, video)) return error;
    driver = std::move(medium);
    return 0;
}

}  // namespace

void registerFfmpegDrivers() {
    av_log_set_level(AV_LOG_QUIET);
    for (const char *type : {"AVIVideo", "MPEGVideo", "QTWVideo"})
        registerDeviceType(type, [](const char *element, std::unique_ptr<MediaDriver> &driver) {
            return openWith(element, true, driver);
        });
    registerDeviceType("waveaudio", [](const char *element, std::unique_ptr<MediaDriver> &driver) {
        return openWith(element, false, driver);
    });
}

}  // namespace orvo::mci
