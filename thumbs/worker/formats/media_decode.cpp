// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Music and video through FFmpeg's libraries. The container is named by its first bytes and only
// that demuxer reads it, through the descriptor alone: no probing, no file names, no protocols.
// A song's front cover is decoded by the worker's own image decoders; a video gives a frame from
// about a third of its length, skipping dark or blank ones, frame by frame where seeking cannot.
#include "thumbs/worker/formats/media_decode.h"

#include "thumbs/worker/decode.h"
#include "thumbs/worker/formats/fd_read.h"
#include "thumbs/worker/formats/media_sniff.h"

#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>
#include <sys/stat.h>
#include <time.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// ---- Reading through the descriptor ----------------------------------------------------------

struct FdSource {
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
};

int ReadFd(void* opaque, uint8_t* buffer, int bytes) {
    auto* source = static_cast<FdSource*>(opaque);
    for (;;) {
        const ssize_t got = ReadSome(source->fd, uint64_t(source->position), buffer, static_cast<size_t>(bytes));
        if (got < 0) return AVERROR(errno);
        if (got == 0) return AVERROR_EOF;
        source->position += got;
        return static_cast<int>(got);
    }
}

int64_t SeekFd(void* opaque, int64_t offset, int whence) {
    auto* source = static_cast<FdSource*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return source->size;
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = source->position;
    else if (whence == SEEK_END)
        base = source->size;
    else if (whence != SEEK_SET)
        return AVERROR(EINVAL);
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    source->position = base + offset;
    return source->position;
}

// Demuxers that follow references to other files (QuickTime's data references, playlists) find
// nothing to open.
int DenyOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct IoCloser {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);  // the context may have replaced the buffer it was given
        avio_context_free(&io);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// The container opened on the descriptor. Members are destroyed in reverse order: the format
// context, which reads through the I/O context, goes first.
class MediaInput {
public:
    bool Open(int fd, const char* demuxer) {
        struct stat info {};
        if (fstat(fd, &info) != 0) return false;
        source_ = FdSource{fd, static_cast<int64_t>(info.st_size), 0};
        constexpr int kBufferBytes = 64 << 10;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
        if (!buffer) return false;
        io_.reset(avio_alloc_context(buffer, kBufferBytes, 0, &source_, ReadFd, nullptr, SeekFd));
        if (!io_) {
            av_free(buffer);
            return false;
        }
        const AVInputFormat* format = av_find_input_format(demuxer);
        AVFormatContext* context = avformat_alloc_context();
        if (!format || !context) {
            avformat_free_context(context);
            return false;
        }
        context->pb = io_.get();
        context->io_open = DenyOpen;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "format_whitelist", demuxer, 0);
        av_dict_set(&options, "protocol_whitelist", "none", 0);
        // Bounds on what the stream probe reads and decodes, in bytes and microseconds.
        av_dict_set(&options, "probesize", "8000000", 0);
        av_dict_set(&options, "analyzeduration", "5000000", 0);
        av_dict_set(&options, "max_streams", "100", 0);
        const int opened = avformat_open_input(&context, nullptr, format, &options);
        av_dict_free(&options);
        if (opened < 0) return false;  // the context is freed on failure
        context_.reset(context);
        return true;
    }

    AVFormatContext* get() const { return context_.get(); }

private:
    FdSource source_;
    std::unique_ptr<AVIOContext, IoCloser> io_;
    std::unique_ptr<AVFormatContext, FormatCloser> context_;
};

void SilenceFfmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// ---- Cover art -------------------------------------------------------------------------------

// How well an attached picture serves as the cover: ID3, FLAC and Vorbis comments name the front
// cover by picture type; Matroska names attachments by file, "cover.*" being the front.
int CoverRank(const AVStream* stream) {
    const AVDictionaryEntry* comment = av_dict_get(stream->metadata, "comment", nullptr, 0);
    if (comment && std::strcmp(comment->value, "Cover (front)") == 0) return 3;
    const AVDictionaryEntry* name = av_dict_get(stream->metadata, "filename", nullptr, 0);
    if (name && strncasecmp(name->value, "cover.", 6) == 0) return 2;
    return 1;
}

const AVStream* ChooseCover(const AVFormatContext* context) {
    const AVStream* best = nullptr;
    int bestRank = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (!(stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->attached_pic.size <= 0) continue;
        const int rank = CoverRank(stream);
        if (rank > bestRank) {
            best = stream;
            bestRank = rank;
        }
    }
    return best;
}

// ---- Video frames ----------------------------------------------------------------------------

// The video decoders a frame may come from: the formats cameras, phones, discs, broadcasts and
// the web produce. Anything rarer is left to an installed thumbnailer.
constexpr const char* kVideoDecoders =
    "h264,hevc,libdav1d,av1,vp8,vp9,libvpx,libvpx-vp9,mpeg1video,mpeg2video,mpeg4,msmpeg4v1,msmpeg4v2,msmpeg4,"
    "h263,h263p,flv,vp6,vp6f,vp6a,theora,wmv1,wmv2,wmv3,vc1,mjpeg,prores,dvvideo,dnxhd,rawvideo,cinepak,"
    "svq1,svq3,h261,huffyuv,ffvhuff,utvideo,ffv1,png,qtrle,rv10,rv20,rv30,rv40";

AVStream* ChooseVideo(const AVFormatContext* context) {
    AVStream* chosen = nullptr;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (!chosen ||
            ((stream->disposition & AV_DISPOSITION_DEFAULT) && !(chosen->disposition & AV_DISPOSITION_DEFAULT)))
            chosen = stream;
    }
    return chosen;
}

bool HasAudio(const AVFormatContext* context) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
    }
    return false;
}

int StreamOrientation(const AVStream* stream) {
    size_t bytes = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &bytes);
    if (!matrix || bytes < 9 * sizeof(int32_t)) return 1;
    int32_t values[9];
    std::memcpy(values, matrix, sizeof values);
    return OrientationForRotation(av_display_rotation_get(values));
}

// How a frame looks at a glance: dark when hardly any pixel is bright, blank when nearly all
// are of one brightness. Measured on the reduced picture.
struct FrameLook {
    bool dark = true;
    double spread = 0;  // standard deviation of luma, 0..255
    bool Usable() const { return !dark && spread >= 4; }
    bool BetterThan(const FrameLook& other) const { return dark != other.dark ? !dark : spread > other.spread; }
};

FrameLook LookAt(const QImage& image) {
    std::array<uint64_t, 256> histogram{};
    uint64_t count = 0;
    double sum = 0, squares = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int luma = (qRed(pixel) * 54 + qGreen(pixel) * 183 + qBlue(pixel) * 19) >> 8;  // BT.709 weights
            ++histogram[static_cast<size_t>(luma)];
            sum += luma;
            squares += double(luma) * luma;
            ++count;
        }
    }
    FrameLook look;
    if (count == 0) return look;
    const double mean = sum / double(count);
    look.spread = std::sqrt(std::max(0.0, squares / double(count) - mean * mean));
    // Dark: fewer than one pixel in twenty reaches an eighth of full brightness.
    uint64_t bright = 0;
    for (size_t level = 32; level < histogram.size(); ++level) bright += histogram[level];
    look.dark = bright * 20 < count;
    return look;
}

bool IsFullRange(const AVFrame* frame) {
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return frame->color_range == AVCOL_RANGE_JPEG;
    }
}

// The YUV matrix a frame was made with; untagged frames follow the custom of their size
// (high definition and up BT.709, smaller BT.601).
int FrameMatrix(const AVFrame* frame) {
    const int space = frame->colorspace;
    if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RGB || space == AVCOL_SPC_RESERVED || space > 10)
        return frame->height >= 720 || frame->width >= 1280 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    return space;
}

class FrameGrabber {
public:
    FrameGrabber(AVFormatContext* context, const AVStream* stream, AVCodecContext* codec)
        : context_(context),
          stream_(stream),
          codec_(codec),
          packet_(av_packet_alloc()),
          frame_(av_frame_alloc()),
          incoming_(av_frame_alloc()) {}

    bool Ready() const { return packet_ && frame_ && incoming_; }

    // Seeks to the key frame at or before `target` (in the stream's time base) and decodes
    // forward to the first frame no more than `slack` before it: a key frame that close is taken
    // as it is, sparing the decode of every frame between. Without a target, decodes on from
    // where the last call stopped and takes the frame after `skip` more. The frame stays valid
    // until the next call; nullptr when none came within the bounds.
    const AVFrame* FrameAt(int64_t target, int skip, int64_t slack = 0) {
        if (target != AV_NOPTS_VALUE) {
            if (av_seek_frame(context_, stream_->index, target, AVSEEK_FLAG_BACKWARD) >= 0) {
                avcodec_flush_buffers(codec_);
                drained_ = false;
                skip = 0;
            } else {
                target = AV_NOPTS_VALUE;
            }
        }
        const bool passing = target != AV_NOPTS_VALUE || skip > 0;
        // Frames on the way are only passed through: those nothing refers to are not decoded.
        codec_->skip_frame = passing ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        bool have = false;
        for (int packets = 0, frames = 0; packets < kMaxPackets && frames < kMaxFrames;) {
            // Received apart: a call that gives no frame clears the one it was handed.
            const int received = avcodec_receive_frame(codec_, incoming_.get());
            if (received == 0) {
                av_frame_unref(frame_.get());
                av_frame_move_ref(frame_.get(), incoming_.get());
                have = true;
                ++frames;
                const int64_t at = frame_->best_effort_timestamp;
                if (target != AV_NOPTS_VALUE ? (at == AV_NOPTS_VALUE || at >= target - slack) : frames > skip) break;
                continue;
            }
            if (received != AVERROR(EAGAIN)) break;  // drained, or the decoder gave up
            if (drained_) break;
            const int read = av_read_frame(context_, packet_.get());
            ++packets;
            if (read < 0) {
                avcodec_send_packet(codec_, nullptr);  // gives out the frames still held
                drained_ = true;
                continue;
            }
            // A damaged packet is dropped; the decoder picks up at the next one it can use.
            if (packet_->stream_index == stream_->index) {
                packetBytes_ += packet_->size;
                avcodec_send_packet(codec_, packet_.get());
            }
            av_packet_unref(packet_.get());
        }
        codec_->skip_frame = AVDISCARD_DEFAULT;
        return have ? frame_.get() : nullptr;
    }

    // Back to the first byte, or where the container allows, to the stream's start time (a seek
    // by time in a stream without an index may land just past its first key frame).
    bool Rewind(int64_t start) {
        if (av_seek_frame(context_, -1, 0, AVSEEK_FLAG_BYTE) < 0 &&
            av_seek_frame(context_, stream_->index, start, AVSEEK_FLAG_BACKWARD) < 0)
            return false;
        avcodec_flush_buffers(codec_);
        drained_ = false;
        return true;
    }

    // Bytes of the stream's packets read so far, over all calls.
    int64_t PacketBytes() const { return packetBytes_; }

private:
    // Per call: packets read (other streams are discarded by the demuxer) and frames decoded, so
    // that a long distance between key frames costs a bounded time. A target further than that
    // from its key frame gets a frame short of it, still near it for a thumbnail's purpose.
    static constexpr int kMaxPackets = 600;
    static constexpr int kMaxFrames = 24;

    AVFormatContext* context_;
    const AVStream* stream_;
    AVCodecContext* codec_;
    std::unique_ptr<AVPacket, PacketFreer> packet_;
    std::unique_ptr<AVFrame, FrameFreer> frame_;
    std::unique_ptr<AVFrame, FrameFreer> incoming_;
    bool drained_ = false;
    int64_t packetBytes_ = 0;
};

// The frame at `size` in 32-bit pixels, reduced by area averaging.
QImage ConvertFrame(const AVFrame* frame, PictureSize size, std::unique_ptr<SwsContext, ScalerFreer>& scaler) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor || !sws_isSupportedInput(format) || (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) return {};
    const bool alpha = (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    QImage image(size.width, size.height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull()) return {};
    // AV_PIX_FMT_RGB32 is a native-endian 0xAARRGGBB word, as QImage keeps its 32-bit pixels.
    SwsContext* context = sws_getCachedContext(
        scaler.release(), frame->width, frame->height, format, size.width, size.height, AV_PIX_FMT_RGB32,
        SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    scaler.reset(context);
    if (!context) return {};
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0, destinationRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(context, &inverse, &sourceRange, &table, &destinationRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        sws_setColorspaceDetails(context, sws_getCoefficients(FrameMatrix(frame)), IsFullRange(frame) ? 1 : 0, table,
                                 destinationRange, brightness, contrast, saturation);
    }
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(context, frame->data, frame->linesize, 0, frame->height, planes, strides) != size.height) return {};
    return image;
}

// Processor time this process has used, in milliseconds: what the keeper's time limit counts.
int64_t ProcessorMs() {
    timespec now{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Bounds on decoding on frame by frame when no place gave a usable frame. The processor time
// (counted from the start of the video's decode) stays well inside the keeper's limit of at least
// 5 s, so the best frame found is still delivered rather than lost with a killed worker. Frames
// and bytes bound it as well, whatever the processor's speed or the clock says: a minute at 30
// frames a second, or 64 MB of packets, is far past where a video's picture starts.
constexpr int64_t kScanProcessorMs = 2000;
constexpr int kScanFrames = 1800;
constexpr int64_t kScanPacketBytes = int64_t{64} << 20;

// The stream's length in its own time base, or nothing when the container does not tell.
std::optional<int64_t> StreamLength(const AVFormatContext* context, const AVStream* stream) {
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) return stream->duration;
    if (context->duration > 0 && context->duration != AV_NOPTS_VALUE)
        return av_rescale_q(context->duration, AVRational{1, AV_TIME_BASE}, stream->time_base);
    return std::nullopt;
}

DecodeOutcome DecodeVideoFrame(AVFormatContext* context, AVStream* stream, int side, const WorkerLimits& limits) {
    const AVCodecParameters* parameters = stream->codecpar;
    const int width = parameters->width;
    const int height = parameters->height;
    if (width <= 0 || height <= 0) return Refused();
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder || av_match_list(decoder->name, kVideoDecoders, ',') <= 0) return NotOurs();
    // The codec keeps its pictures for as long as it decodes; asked for before it starts.
    if (!AdmitMemory(limits, VideoDecodeBytes(width, height, side))) return Refused();
    PictureSize admitted{width, height};

    std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), parameters) < 0) return Refused();
    // Each decoding thread would take a stack of address space under the worker's fence.
    codec->thread_count = 1;
    codec->thread_type = 0;
    codec->pkt_timebase = stream->time_base;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "codec_whitelist", kVideoDecoders, 0);
    av_dict_set(&options, "threads", "1", 0);
    const int opened = avcodec_open2(codec.get(), decoder, &options);
    av_dict_free(&options);
    if (opened < 0) return Refused();

    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = context->streams[i] == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    FrameGrabber grabber(context, stream, codec.get());
    if (!grabber.Ready()) return Refused();
    std::unique_ptr<SwsContext, ScalerFreer> scaler;
    const int64_t startMs = ProcessorMs();
    const std::optional<int64_t> length = StreamLength(context, stream);
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;

    QImage best;
    FrameLook bestLook;
    // Converts a frame and keeps it when it looks better than the best so far; false when the
    // file is to be refused.
    auto consider = [&](const AVFrame* frame) {
        if (frame->width <= 0 || frame->height <= 0) return false;
        // The codec may find a larger size than the container announced: its pictures then count
        // at that size.
        if (int64_t{frame->width} * frame->height > int64_t{admitted.width} * admitted.height) {
            if (!AdmitMemory(limits, VideoDecodeBytes(frame->width, frame->height, side))) return false;
            admitted = {frame->width, frame->height};
        }
        const AVRational aspect = av_guess_sample_aspect_ratio(context, stream, const_cast<AVFrame*>(frame));
        const PictureSize shown = DisplaySize(frame->width, frame->height, aspect.num, aspect.den);
        const PictureSize reduced = ShrinkOnLoadFloor(shown.width, shown.height, side);
        QImage image = ConvertFrame(frame, reduced, scaler);
        if (image.isNull()) return true;
        const FrameLook look = LookAt(image);
        if (best.isNull() || look.BetterThan(bestLook)) {
            best = std::move(image);
            bestLook = look;
        }
        return true;
    };
    auto done = [&] { return !best.isNull() && bestLook.Usable(); };

    // About a third of the way in, past titles and before credits; later places when that frame
    // is dark or blank.
    static constexpr double kPlaces[] = {1.0 / 3, 1.0 / 2, 2.0 / 3, 5.0 / 6};
    auto placeAt = [&](double place) { return start + static_cast<int64_t>(double(*length) * place); };
    // Near enough to a place: two seconds, or a twentieth of a long video.
    const int64_t slack = length ? std::max(av_rescale_q(2, AVRational{1, 1}, stream->time_base), *length / 20) : 0;
    bool placed = false;  // some place gave a frame
    if (length) {
        for (double place : kPlaces) {
            const AVFrame* frame = grabber.FrameAt(placeAt(place), 0, slack);
            if (frame && !consider(frame)) return Refused();
            placed = placed || frame != nullptr;
            if (done()) break;
        }
    }
    // Without a length, or when no place gave a frame (a seek in a stream of few key frames lands
    // past the last one): frames from the start, some way apart.
    constexpr int kFramesApart = 30;
    if (best.isNull()) {
        if (length && !grabber.Rewind(start)) return Refused();
        for (int attempt = 0; attempt < 4 && !done(); ++attempt) {
            const AVFrame* frame = grabber.FrameAt(AV_NOPTS_VALUE, attempt == 0 ? 0 : kFramesApart);
            if (!frame) break;
            if (!consider(frame)) return Refused();
        }
    }
    // Seeks land on key frames only, and a video may have few: a clip whose one key frame opens
    // it in black gives that frame at every place. So, with nothing usable yet, every frame is
    // looked at in turn from the first place (or on from the frames the start gave) until one is
    // usable, the stream ends or the scan's bounds are reached.
    if (!done()) {
        if (placed) {
            const AVFrame* frame = grabber.FrameAt(placeAt(kPlaces[0]), 0, slack);
            if (frame && !consider(frame)) return Refused();
        }
        const int64_t scanBytes = grabber.PacketBytes();
        for (int frames = 0; !done() && frames < kScanFrames; ++frames) {
            if (grabber.PacketBytes() - scanBytes > kScanPacketBytes || ProcessorMs() - startMs > kScanProcessorMs)
                break;
            const AVFrame* frame = grabber.FrameAt(AV_NOPTS_VALUE, 0);
            if (!frame) break;
            if (!consider(frame)) return Refused();
        }
    }
    if (best.isNull()) return Refused();
    DecodedPicture picture;
    picture.image = std::move(best);
    picture.orientation = StreamOrientation(stream);
    return Picture(std::move(picture));
}

}  // namespace

PictureSize DisplaySize(int width, int height, int num, int den) {
    if (num <= 0 || den <= 0 || num == den) return {width, height};
    if (num > den) {
        const int64_t shorter = (int64_t{height} * den * 2 + num) / (int64_t{num} * 2);
        return {width, static_cast<int>(std::clamp<int64_t>(shorter, 1, height))};
    }
    const int64_t shorter = (int64_t{width} * num * 2 + den) / (int64_t{den} * 2);
    return {static_cast<int>(std::clamp<int64_t>(shorter, 1, width)), height};
}

int OrientationForRotation(double counterClockwiseDegrees) {
    if (!std::isfinite(counterClockwiseDegrees)) return 1;
    // Quarter turns clockwise that show the frame upright.
    const long turns = std::lround(-counterClockwiseDegrees / 90.0);
    switch (((turns % 4) + 4) % 4) {
    case 1: return 6;
    case 2: return 3;
    case 3: return 8;
    default: return 1;
    }
}

DecodeOutcome DecodeMedia(int fd, int side, const WorkerLimits& limits) {
    if (side <= 0) return Refused();
    std::vector<uint8_t> head(4096);
    const ssize_t got = ReadUpTo(fd, 0, head.data(), head.size());
    if (got <= 0) return NotOurs();
    head.resize(static_cast<size_t>(got));
    const char* demuxer = ChooseDemuxer(fd, head);
    if (!demuxer) return NotOurs();

    SilenceFfmpeg();
    MediaInput input;
    if (!input.Open(fd, demuxer)) return Refused();
    AVFormatContext* context = input.get();

    // Songs keep their cover among the streams the header describes; a video that carries one
    // too is shown by the picture its author chose.
    bool coverBroken = false;
    if (const AVStream* cover = ChooseCover(context)) {
        // The packet's bytes as they are, not copied: the demuxer keeps them until it is closed.
        const QByteArray bytes =
            QByteArray::fromRawData(reinterpret_cast<const char*>(cover->attached_pic.data), cover->attached_pic.size);
        DecodeOutcome outcome = DecodeEmbeddedImage(bytes, side, limits);
        if (outcome.picture) return outcome;
        coverBroken = true;
    }
    // Some containers announce their streams only as packets come (FLV, transport streams), or
    // a video stream without its size. The probe runs at most once on a context: a second run
    // works on the state the first left, which the library does not expect (a crafted FLV
    // crashed it so).
    AVStream* video = ChooseVideo(context);
    if (!video || video->codecpar->width <= 0) {
        if (avformat_find_stream_info(context, nullptr) < 0) return Refused();
        video = ChooseVideo(context);
    }
    if (!video) return !coverBroken && HasAudio(context) ? NotOurs() : Refused();
    if (video->codecpar->width <= 0) return Refused();
    return DecodeVideoFrame(context, video, side, limits);
}
