// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// HEIF, HEIC and AVIF stills through libheif: the primary picture, or the file's own thumbnail
// when that is large enough, read through the descriptor box by box and decoded on this thread.
#include "thumbs/worker/formats/heif_decode.h"

#include "thumbs/worker/formats/byte_order.h"
#include "thumbs/worker/formats/fd_read.h"
#include "thumbs/worker/pixels/raster_rows.h"

#include <QColorSpace>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// What the file type box at the start says beyond what sniffing needed.
struct Brands {
    bool sequence = false;  // the main brand is one of picture sequences, which may hold no still picture
    bool av1 = false;       // AV1-coded (AVIF)
};

Brands ReadBrands(int fd) {
    Brands brands;
    uint8_t head[256];
    const ssize_t got = ReadUpTo(fd, 0, head, sizeof head);
    if (got < 16) return brands;
    const size_t end = std::min<size_t>(BE32(head), static_cast<size_t>(got));
    static const char* const kSequences[] = {"msf1", "hevc", "hevx", "avis"};
    for (const char* brand : kSequences) brands.sequence = brands.sequence || std::memcmp(head + 8, brand, 4) == 0;
    for (size_t offset = 8; offset + 4 <= end; offset += offset == 8 ? 8 : 4)
        brands.av1 =
            brands.av1 || std::memcmp(head + offset, "avif", 4) == 0 || std::memcmp(head + offset, "avis", 4) == 0;
    return brands;
}

// ---- The primary picture's grid ---------------------------------------------------------------

constexpr uint32_t FourCc(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
           uint8_t(code[3]);
}

// A box's header: its type, the header's bytes and the whole box's, for a box that has `room`
// bytes before its container ends, of which `available` are at hand from `p`.
struct BoxHeader {
    uint32_t type = 0;
    uint64_t headerBytes = 0;
    uint64_t size = 0;
};

std::optional<BoxHeader> ReadBoxHeader(const uint8_t* p, uint64_t available, uint64_t room) {
    if (available < 8) return std::nullopt;
    BoxHeader box{BE32(p + 4), 8, BE32(p)};
    if (box.size == 1) {
        if (available < 16) return std::nullopt;
        box.size = BE64(p + 8);
        box.headerBytes = 16;
    } else if (box.size == 0) {
        box.size = room;  // the box runs to the end of its container
    }
    if (box.size < box.headerBytes || box.size > room) return std::nullopt;
    return box;
}

// One box inside `length` bytes at `at`: its type and where its content starts and ends.
struct Box {
    uint32_t type = 0;
    size_t content = 0;
    size_t end = 0;
};

std::optional<Box> BoxAt(const uint8_t* data, size_t length, size_t at) {
    if (at > length) return std::nullopt;
    const std::optional<BoxHeader> header = ReadBoxHeader(data + at, length - at, length - at);
    if (!header) return std::nullopt;
    return Box{header->type, at + static_cast<size_t>(header->headerBytes), at + static_cast<size_t>(header->size)};
}

// Calls `visit` for each box between `from` and `to`.
template <typename Visit>
void ForEachBox(const uint8_t* data, size_t from, size_t to, Visit visit) {
    for (size_t at = from; at < to;) {
        const std::optional<Box> box = BoxAt(data, to, at);
        if (!box) return;
        visit(*box);
        at = box->end;
    }
}

// The file's metadata box, read whole when it is of a plausible size; empty when there is none.
std::vector<uint8_t> ReadMetaBox(int fd, uint64_t fileBytes) {
    constexpr uint64_t kMaxMetaBytes = uint64_t{4} << 20;
    uint64_t offset = 0;
    for (int box = 0; box < 32 && offset < fileBytes; ++box) {
        uint8_t bytes[16];
        const ssize_t got = ReadUpTo(fd, offset, bytes, sizeof bytes);
        if (got < 8) break;
        const std::optional<BoxHeader> header = ReadBoxHeader(bytes, static_cast<uint64_t>(got), fileBytes - offset);
        if (!header) break;
        if (header->type == FourCc("meta")) {
            if (header->size > kMaxMetaBytes) break;
            std::vector<uint8_t> meta(static_cast<size_t>(header->size));
            if (!ReadAt(fd, offset, meta.data(), meta.size())) break;
            return meta;
        }
        offset += header->size;
    }
    return {};
}

// Samples a coded picture keeps per pixel, in halves: luma and its two chroma planes, subsampled
// or not (4:2:0 three halves, 4:2:2 four, 4:4:4 six, monochrome two).
constexpr int kFullChromaHalves = 6;

int ChromaHalves(bool subsampledX, bool subsampledY, bool monochrome) {
    if (monochrome) return 2;
    return 2 + 2 * (subsampledX ? 1 : 2) * (subsampledY ? 1 : 2) / 2;
}

// The coded pictures' layout as their decoder configurations state it: the most samples a pixel
// of any of the file's HEVC ('hvcC') or AV1 ('av1C') configurations, so that a thumbnail's and a
// primary picture's layouts both fit; 4:4:4 when none can be read.
int WidestChromaHalves(const uint8_t* data, size_t from, size_t to) {
    int widest = 0;
    ForEachBox(data, from, to, [&](const Box& box) {
        const size_t length = box.end - box.content;
        const uint8_t* p = data + box.content;
        // hvcC: chroma_format_idc in the low two bits of its 17th byte (0 monochrome, 1 4:2:0,
        // 2 4:2:2, 3 4:4:4).
        if (box.type == FourCc("hvcC") && length >= 17) {
            const int format = p[16] & 3;
            widest = std::max(widest, ChromaHalves(format < 3, format == 1, format == 0));
        }
        // av1C: monochrome, then chroma subsampling in x and in y, bits 4 to 2 of its third byte.
        if (box.type == FourCc("av1C") && length >= 3)
            widest = std::max(widest, ChromaHalves((p[2] >> 3) & 1, (p[2] >> 2) & 1, (p[2] >> 4) & 1));
    });
    return widest;
}

// What the metadata box says of the primary picture before libheif reads it.
struct MetaFacts {
    // How many tiles the primary picture is assembled from when it is a grid, else 0.
    uint32_t gridTiles = 0;
    int chromaHalves = kFullChromaHalves;
};

// The primary item ('pitm'), its type among the item infos ('iinf', 'infe' of version 2 or 3),
// its tile references ('dimg' in 'iref'), and the coded pictures' configurations among the item
// properties ('ipco' in 'iprp').
MetaFacts ReadMetaFacts(int fd, uint64_t fileBytes) {
    MetaFacts facts;
    const std::vector<uint8_t> meta = ReadMetaBox(fd, fileBytes);
    const std::optional<Box> top = BoxAt(meta.data(), meta.size(), 0);
    if (!top || top->type != FourCc("meta") || top->end - top->content < 4) return facts;
    const uint8_t* data = meta.data();
    std::optional<uint32_t> primary;
    std::vector<std::pair<uint32_t, uint32_t>> types;  // item, type
    std::vector<std::pair<uint32_t, uint32_t>> tiles;  // grid item, tiles it references
    ForEachBox(data, top->content + 4, top->end, [&](const Box& box) {
        const size_t length = box.end - box.content;
        if (length < 4) return;
        const uint8_t version = data[box.content];
        const size_t field = box.content + 4;
        if (box.type == FourCc("pitm")) {
            if (version == 0 && length >= 6) primary = BE16(data + field);
            if (version >= 1 && length >= 8) primary = BE32(data + field);
        } else if (box.type == FourCc("iinf")) {
            ForEachBox(data, field + (version == 0 ? 2 : 4), box.end, [&](const Box& info) {
                if (info.type != FourCc("infe") || info.end - info.content < 12) return;
                const uint8_t infoVersion = data[info.content];
                const size_t id = info.content + 4;
                if (infoVersion == 2) types.emplace_back(BE16(data + id), BE32(data + id + 4));
                if (infoVersion == 3 && info.end - info.content >= 14)
                    types.emplace_back(BE32(data + id), BE32(data + id + 6));
            });
        } else if (box.type == FourCc("iref")) {
            const size_t idBytes = version == 0 ? 2 : 4;
            ForEachBox(data, field, box.end, [&](const Box& reference) {
                if (reference.type != FourCc("dimg") || reference.end - reference.content < idBytes + 2) return;
                const size_t at = reference.content;
                tiles.emplace_back(idBytes == 2 ? BE16(data + at) : BE32(data + at), BE16(data + at + idBytes));
            });
        } else if (box.type == FourCc("iprp")) {
            // iprp is a plain box: its content starts at once with ipco.
            ForEachBox(data, box.content, box.end, [&](const Box& properties) {
                if (properties.type != FourCc("ipco")) return;
                const int halves = WidestChromaHalves(data, properties.content, properties.end);
                if (halves > 0) facts.chromaHalves = halves;
            });
        }
    });
    if (!primary) return facts;
    const bool grid = std::any_of(types.begin(), types.end(), [&](const auto& entry) {
        return entry.first == *primary && entry.second == FourCc("grid");
    });
    if (!grid) return facts;
    for (const auto& [item, count] : tiles) {
        if (item == *primary) facts.gridTiles = count;
    }
    return facts;
}

// The file as libheif's reader sees it: positioned reads through the descriptor, so only the
// boxes and the coded picture it needs are read, never the whole file.
struct FdSource {
    int fd = -1;
    int64_t size = 0;
    int64_t position = 0;
};

int64_t SourcePosition(void* userdata) { return static_cast<FdSource*>(userdata)->position; }

int SourceRead(void* data, size_t size, void* userdata) {
    FdSource& source = *static_cast<FdSource*>(userdata);
    if (source.position < 0 || static_cast<uint64_t>(source.position) > static_cast<uint64_t>(source.size) ||
        size > static_cast<uint64_t>(source.size - source.position))
        return -1;
    if (!ReadAt(source.fd, uint64_t(source.position), data, size)) return -1;
    source.position += static_cast<int64_t>(size);
    return 0;
}

int SourceSeek(int64_t position, void* userdata) {
    FdSource& source = *static_cast<FdSource*>(userdata);
    if (position < 0 || position > source.size) return -1;
    source.position = position;
    return 0;
}

heif_reader_grow_status SourceWait(int64_t target, void* userdata) {
    return target <= static_cast<FdSource*>(userdata)->size ? heif_reader_grow_status_size_reached
                                                            : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kFdReader = {1, SourcePosition, SourceRead, SourceSeek, SourceWait};

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using HandlePtr = std::unique_ptr<heif_image_handle, HandleRelease>;

// The HEVC decoder starts one worker thread of its own whatever it is told; its stack is address
// space the decode takes.
constexpr uint64_t kCodecThreadStack = uint64_t{8} << 20;

// Bytes of one sample in the codec's frames: libaom keeps 16-bit frames whatever the depth it
// decodes, the HEVC decoder one byte for 8-bit pictures.
uint64_t CodecSampleBytes(int bitsPerSample, bool av1) { return av1 || bitsPerSample > 8 ? 2 : 1; }

// What decoding a picture of `pixels` takes at its peak: the codec's frames (planes of up to 16
// bits a sample, chroma counted at full resolution so 4:4:4 fits; libaom keeps one more frame,
// with wide borders, than the HEVC decoder), the assembled planes and a turned copy of them when
// the file rotates the picture, an alpha plane, the interleaved RGB(A) of a picture kept whole
// or the blocks of one averaged, the 32-bit copy the picture is converted to before it is
// fitted, and the codec's thread.
uint64_t HeifDecodeBytes(uint64_t pixels, int bitsPerSample, bool alpha, bool av1) {
    const uint64_t sample = CodecSampleBytes(bitsPerSample, av1);
    const uint64_t planes = pixels * sample * (alpha ? 4 : 3);
    return (av1 ? 4 : 3) * planes + pixels * (alpha ? 4 : 3) + pixels * 4 + kCodecThreadStack;
}

// What libaom holds per pixel beside its frames (motion vectors, modes, loop-filter and
// restoration buffers): about 11 bytes, whatever the chroma layout and depth.
constexpr uint64_t kAv1StateBytesPerPixel = 12;

// The same when the codec's planes are averaged into blocks as they come out of it: the codec's
// frames in their own layout (`chromaHalves` samples a pixel, in halves: a 4:2:0 frame is half
// the size of a 4:4:4 one; the HEVC decoder keeps three, libaom two and its state), and its
// thread, the small pictures being counted apart. The planes the codec hands over are its own
// frame's, never copied whole.
uint64_t HeifReducedDecodeBytes(uint64_t pixels, int bitsPerSample, bool av1, int chromaHalves) {
    const uint64_t sample = CodecSampleBytes(bitsPerSample, av1);
    const uint64_t frame = pixels * sample * uint64_t(chromaHalves) / 2;
    return (av1 ? 2 * frame + pixels * kAv1StateBytesPerPixel : 3 * frame) + kCodecThreadStack;
}

// The same for a grid picture: its codec decodes one tile at a time (tiles may overhang the
// picture's edges, so twice an even share is allowed for), and libheif assembles the tiles into
// planes of the whole picture, then converts those to the RGB planes averaged here (`reduced`)
// or to the interleaved pixels of a picture kept whole and their 32-bit copy.
uint64_t HeifGridDecodeBytes(uint64_t pixels, uint32_t tiles, int bitsPerSample, bool alpha, bool av1, bool reduced,
                             int chromaHalves) {
    // libheif's assembled planes keep the picture's own depth, the codec's frames their own.
    const uint64_t sample = bitsPerSample > 8 ? 2 : 1;
    const uint64_t channels = alpha ? 4 : 3;
    const uint64_t tile = 2 * pixels / std::max<uint32_t>(tiles, 1);
    const uint64_t codec = tile * CodecSampleBytes(bitsPerSample, av1) * (uint64_t(chromaHalves) + (alpha ? 2 : 0)) / 2;
    const uint64_t converted = pixels * channels + (reduced ? 0 : pixels * 4);
    return (av1 ? 4 : 3) * codec + pixels * sample * channels + converted + kCodecThreadStack;
}

bool HasAv1Decoder(const char* name) {
    const heif_decoder_descriptor* descriptors[16];
    const int count = heif_get_decoder_descriptors(heif_compression_AV1, descriptors, 16);
    for (int i = 0; i < count && i < 16; ++i) {
        const char* id = heif_decoder_descriptor_get_id_name(descriptors[i]);
        if (id && std::strcmp(id, name) == 0) return true;
    }
    return false;
}

// An ICC profile the picture carries, as a colour space; none when absent, absurdly large or not
// one Qt understands (the picture is then taken as sRGB).
QColorSpace ProfileOf(const heif_image_handle* handle) {
    const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    if (size == 0 || size > (size_t{4} << 20)) return {};
    QByteArray profile(static_cast<qsizetype>(size), '\0');
    if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok) return {};
    return QColorSpace::fromIccProfile(profile);
}

void ReleaseImage(void* image) { heif_image_release(static_cast<heif_image*>(image)); }

// ---- Reducing inside the decoder ---------------------------------------------------------------
//
// libheif turns every coded picture into full-size RGB planes before it hands it over, and then
// into the interleaved pixels asked for: for a photo of many megapixels that costs more than the
// codec itself. So the decoders libheif would use are wrapped in plugins of this file that, when
// a reduction is asked for, average the codec's own planes (luma and chroma at their resolutions)
// into blocks and hand libheif a small 4:4:4 picture: libheif still converts it to RGB with the
// stream's matrix and range, and turns and mirrors it as it would the full one.

// What the decode in progress may be reduced to. The worker decodes one file at a time on one
// thread, so one request at a time.
struct ReductionRequest {
    int codedWidth = 0;  // only a coded picture of exactly this size is reduced (not a grid's tile)
    int codedHeight = 0;
    int factor = 1;
};
ReductionRequest gReduction;

// Sets the request for the lifetime of one heif_decode_image call.
class ScopedReduction {
public:
    explicit ScopedReduction(const ReductionRequest& request) { gReduction = request; }
    ~ScopedReduction() { gReduction = {}; }
    ScopedReduction(const ScopedReduction&) = delete;
    ScopedReduction& operator=(const ScopedReduction&) = delete;
};

// Where the blocks of a picture reduced by `factor` fall on one edge of a plane subsampled by
// `sub` against the picture: each block takes the samples it overlaps, each weighted by the
// picture pixels it covers in the block, so a chroma sample a block boundary cuts in two counts
// half in each block.
struct BlockSpans {
    struct Span {
        int first = 0, last = 0;  // samples, inclusive
        uint32_t firstWeight = 0, lastWeight = 0, total = 0;
    };
    std::vector<Span> spans;
    int sub = 1;

    BlockSpans(int pictureEdge, int factor, int subsampling, int samples) : sub(subsampling) {
        const int blocks = BlockCount(pictureEdge, factor);
        spans.resize(size_t(blocks));
        for (int b = 0; b < blocks; ++b) {
            const int64_t left = int64_t(b) * factor;
            const int64_t right = std::min<int64_t>(left + factor, pictureEdge);
            Span& span = spans[size_t(b)];
            span.first = static_cast<int>(std::min<int64_t>(left / sub, samples - 1));
            span.last = static_cast<int>(std::min<int64_t>((right - 1) / sub, samples - 1));
            auto weight = [&](int64_t sample) {
                const int64_t covered = std::min(right, (sample + 1) * sub) - std::max(left, sample * sub);
                return static_cast<uint32_t>(std::max<int64_t>(covered, 1));
            };
            span.firstWeight = weight(span.first);
            span.lastWeight = weight(span.last);
            span.total = span.first == span.last ? span.firstWeight
                                                 : span.firstWeight + span.lastWeight +
                                                       uint32_t(span.last - span.first - 1) * uint32_t(sub);
        }
    }

    template <typename Sample>
    uint64_t Sum(const Sample* row, const Span& span) const {
        if (span.first == span.last) return uint64_t(row[span.first]) * span.firstWeight;
        uint64_t middle = 0;
        for (int x = span.first + 1; x < span.last; ++x) middle += row[x];
        return middle * uint64_t(sub) + uint64_t(row[span.first]) * span.firstWeight +
               uint64_t(row[span.last]) * span.lastWeight;
    }
};

template <typename Sample>
void AveragePlane(const uint8_t* plane, int stride, const BlockSpans& columns, const BlockSpans& rows, uint8_t* out,
                  int outStride) {
    const size_t blocks = columns.spans.size();
    std::vector<uint64_t> sums(blocks);
    for (size_t by = 0; by < rows.spans.size(); ++by) {
        const BlockSpans::Span& band = rows.spans[by];
        std::fill(sums.begin(), sums.end(), 0);
        for (int y = band.first; y <= band.last; ++y) {
            const auto* row = reinterpret_cast<const Sample*>(plane + std::ptrdiff_t(y) * stride);
            const uint64_t weight = y == band.first ? band.firstWeight : y == band.last ? band.lastWeight : rows.sub;
            for (size_t bx = 0; bx < blocks; ++bx) sums[bx] += columns.Sum(row, columns.spans[bx]) * weight;
        }
        auto* line = reinterpret_cast<Sample*>(out + std::ptrdiff_t(by) * outStride);
        for (size_t bx = 0; bx < blocks; ++bx) {
            const uint64_t n = uint64_t(columns.spans[bx].total) * band.total;
            line[bx] = static_cast<Sample>((sums[bx] + n / 2) / n);
        }
    }
}

// The codec's picture averaged into blocks of `factor`, as YCbCr 4:4:4 (or monochrome) of the
// codec's bit depth (libheif holds the picture to the depth the file signals), carrying the
// stream's colour description; null when the picture is not one this reduces.
heif_image* ReducedPicture(const heif_image* full, int factor) {
    const heif_colorspace space = heif_image_get_colorspace(full);
    const heif_chroma chroma = heif_image_get_chroma_format(full);
    int sx = 1, sy = 1;
    if (space == heif_colorspace_YCbCr) {
        if (chroma == heif_chroma_420)
            sx = sy = 2;
        else if (chroma == heif_chroma_422)
            sx = 2;
        else if (chroma != heif_chroma_444)
            return nullptr;
    } else if (space != heif_colorspace_monochrome) {
        return nullptr;
    }
    const int width = heif_image_get_width(full, heif_channel_Y);
    const int height = heif_image_get_height(full, heif_channel_Y);
    if (width <= 0 || height <= 0 || factor <= 1) return nullptr;
    const int outWidth = BlockCount(width, factor);
    const int outHeight = BlockCount(height, factor);
    heif_image* reduced = nullptr;
    const heif_chroma outChroma = space == heif_colorspace_YCbCr ? heif_chroma_444 : heif_chroma_monochrome;
    if (heif_image_create(outWidth, outHeight, space, outChroma, &reduced).code != heif_error_Ok || !reduced)
        return nullptr;
    const heif_channel channels[] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    const int count = space == heif_colorspace_YCbCr ? 3 : 1;
    for (int i = 0; i < count; ++i) {
        const heif_channel channel = channels[i];
        const int subX = i == 0 ? 1 : sx;
        const int subY = i == 0 ? 1 : sy;
        const int planeWidth = heif_image_get_width(full, channel);
        const int planeHeight = heif_image_get_height(full, channel);
        const int bits = heif_image_get_bits_per_pixel_range(full, channel);
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(full, channel, &stride);
        // The plane must cover what its subsampling says of the picture.
        const bool fits = plane && bits >= 1 && bits <= 16 && planeWidth >= (width + subX - 1) / subX &&
                          planeHeight >= (height + subY - 1) / subY && stride >= planeWidth * (bits > 8 ? 2 : 1);
        if (!fits || heif_image_add_plane(reduced, channel, outWidth, outHeight, bits).code != heif_error_Ok) {
            heif_image_release(reduced);
            return nullptr;
        }
        int outStride = 0;
        uint8_t* out = heif_image_get_plane(reduced, channel, &outStride);
        const BlockSpans columns(width, factor, subX, (width + subX - 1) / subX);
        const BlockSpans rows(height, factor, subY, (height + subY - 1) / subY);
        if (!out || outStride < outWidth * (bits > 8 ? 2 : 1)) {
            heif_image_release(reduced);
            return nullptr;
        }
        if (bits > 8)
            AveragePlane<uint16_t>(plane, stride, columns, rows, out, outStride);
        else
            AveragePlane<uint8_t>(plane, stride, columns, rows, out, outStride);
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_get_nclx_color_profile(full, &nclx).code == heif_error_Ok && nclx) {
        heif_image_set_nclx_color_profile(reduced, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    return reduced;
}

// A decoder plugin of libheif's own (the one it would choose for the codec, or the one named)
// wrapped so that it reduces when asked. libheif's decoder descriptors are its plugins; the
// wrapped plugin is used only when the descriptor's fields agree with what libheif says of it.
struct WrappedDecoder {
    const heif_decoder_plugin* inner = nullptr;
    heif_compression_format format = heif_compression_undefined;
};
WrappedDecoder gWrapped[2];  // HEVC, AV1

template <int Kind>
struct ReducingPlugin {
    struct Decoder {
        void* inner = nullptr;
    };
    static const heif_decoder_plugin* Inner() { return gWrapped[Kind].inner; }
    static const char* Name() { return Inner()->get_plugin_name(); }
    static int Supports(heif_compression_format format) { return format == gWrapped[Kind].format ? 1000 : 0; }
    static heif_error New(void** decoder) {
        auto* wrapper = new (std::nothrow) Decoder;
        if (!wrapper) return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "out of memory"};
        const heif_error error = Inner()->new_decoder(&wrapper->inner);
        if (error.code != heif_error_Ok) {
            delete wrapper;
            return error;
        }
        *decoder = wrapper;
        return error;
    }
    static void Free(void* decoder) {
        auto* wrapper = static_cast<Decoder*>(decoder);
        if (!wrapper) return;
        if (wrapper->inner) Inner()->free_decoder(wrapper->inner);
        delete wrapper;
    }
    static heif_error Push(void* decoder, const void* data, size_t size) {
        return Inner()->push_data(static_cast<Decoder*>(decoder)->inner, data, size);
    }
    static void Strict(void* decoder, int flag) {
        if (Inner()->plugin_api_version >= 2 && Inner()->set_strict_decoding)
            Inner()->set_strict_decoding(static_cast<Decoder*>(decoder)->inner, flag);
    }
    static heif_error Decode(void* decoder, heif_image** out) {
        heif_image* full = nullptr;
        const heif_error error = Inner()->decode_image(static_cast<Decoder*>(decoder)->inner, &full);
        if (error.code != heif_error_Ok || !full) {
            *out = full;
            return error;
        }
        const ReductionRequest request = gReduction;
        if (request.factor > 1 && heif_image_get_width(full, heif_channel_Y) == request.codedWidth &&
            heif_image_get_height(full, heif_channel_Y) == request.codedHeight) {
            if (heif_image* reduced = ReducedPicture(full, request.factor)) {
                heif_image_release(full);
                *out = reduced;
                return error;
            }
        }
        *out = full;
        return error;
    }
    static constexpr heif_decoder_plugin kPlugin = {3,
                                                    Name,
                                                    nullptr,
                                                    nullptr,
                                                    Supports,
                                                    New,
                                                    Free,
                                                    Push,
                                                    Decode,
                                                    Strict,
                                                    Kind == 0 ? "pictolith-hevc" : "pictolith-av1"};
};

// The built-in plugin for `format`, libheif's choice or the one of id `preferred` when present.
const heif_decoder_plugin* BuiltInDecoder(heif_compression_format format, const char* preferred) {
    const heif_decoder_descriptor* descriptors[16];
    const int count = std::min(heif_get_decoder_descriptors(format, descriptors, 16), 16);
    const heif_decoder_descriptor* chosen = nullptr;
    for (int i = 0; i < count; ++i) {
        const char* id = heif_decoder_descriptor_get_id_name(descriptors[i]);
        if (id && std::strncmp(id, "pictolith-", 10) == 0) continue;
        if (!chosen) chosen = descriptors[i];  // listed by priority, highest first
        if (preferred && id && std::strcmp(id, preferred) == 0) chosen = descriptors[i];
    }
    if (!chosen) return nullptr;
    const auto* plugin = reinterpret_cast<const heif_decoder_plugin*>(chosen);
    const bool agrees = plugin->plugin_api_version >= 3 && plugin->id_name &&
                        plugin->id_name == heif_decoder_descriptor_get_id_name(chosen) && plugin->get_plugin_name &&
                        plugin->new_decoder && plugin->free_decoder && plugin->push_data && plugin->decode_image &&
                        plugin->does_support_format && plugin->does_support_format(format) > 0;
    return agrees ? plugin : nullptr;
}

// Puts the reducing plugins in front of libheif's own, once a process; false when libheif's
// decoders cannot be wrapped (the decode then takes libheif's full-size path).
bool ReducingDecodersReady() {
    static const bool ready = [] {
        // dav1d starts a thread per processor; libaom decodes AV1 on the calling thread.
        gWrapped[0] = {BuiltInDecoder(heif_compression_HEVC, nullptr), heif_compression_HEVC};
        gWrapped[1] = {BuiltInDecoder(heif_compression_AV1, "aom"), heif_compression_AV1};
        if (!gWrapped[0].inner || !gWrapped[1].inner) return false;
        return heif_register_decoder_plugin(&ReducingPlugin<0>::kPlugin).code == heif_error_Ok &&
               heif_register_decoder_plugin(&ReducingPlugin<1>::kPlugin).code == heif_error_Ok;
    }();
    return ready;
}

// A picture libheif hands over as it holds it, without interleaving it: RGB 4:4:4 or
// monochrome planes of 8 to 16 bits, alpha beside, averaged into square blocks of `factor` (1
// keeps every pixel). Deeper samples drop their low bits, as libheif's own 8-bit output does.
QImage PlanesAveraged(heif_image* image, int factor) {
    const heif_colorspace space = heif_image_get_colorspace(image);
    const heif_chroma chroma = heif_image_get_chroma_format(image);
    const bool rgb = space == heif_colorspace_RGB && chroma == heif_chroma_444;
    if (!rgb && !(space == heif_colorspace_monochrome && chroma == heif_chroma_monochrome)) return {};
    const heif_channel colour[3] = {rgb ? heif_channel_R : heif_channel_Y, rgb ? heif_channel_G : heif_channel_Y,
                                    rgb ? heif_channel_B : heif_channel_Y};
    const bool alpha = heif_image_has_channel(image, heif_channel_Alpha) != 0;
    const bool premultiplied = alpha && heif_image_is_premultiplied_alpha(image);
    const int width = heif_image_get_width(image, colour[0]);
    const int height = heif_image_get_height(image, colour[0]);
    if (width <= 0 || height <= 0) return {};
    struct Plane {
        const uint8_t* rows = nullptr;
        int stride = 0;
        int shift = 0;
        bool wide = false;
    };
    Plane planes[4];
    for (int i = 0; i < (alpha ? 4 : 3); ++i) {
        const heif_channel channel = i < 3 ? colour[i] : heif_channel_Alpha;
        const int bits = heif_image_get_bits_per_pixel_range(image, channel);
        Plane& plane = planes[i];
        plane.rows = heif_image_get_plane_readonly(image, channel, &plane.stride);
        plane.wide = bits > 8;
        plane.shift = std::max(0, bits - 8);
        if (!plane.rows || bits < 1 || bits > 16 || heif_image_get_width(image, channel) != width ||
            heif_image_get_height(image, channel) != height || plane.stride < width * (plane.wide ? 2 : 1))
            return {};
    }
    BlockRows blocks(width, height, factor, alpha);
    if (!blocks.Valid()) return {};
    auto sample = [](const Plane& plane, int x, int y) -> uint32_t {
        const uint8_t* row = plane.rows + std::ptrdiff_t(y) * plane.stride;
        return plane.wide ? std::min<uint32_t>(255, reinterpret_cast<const uint16_t*>(row)[x] >> plane.shift) : row[x];
    };
    std::vector<uint8_t> row(size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* out = &row[size_t(x) * 4];
            const uint32_t a = alpha ? sample(planes[3], x, y) : 255;
            for (int c = 0; c < 3; ++c) {
                uint32_t value = sample(planes[c], x, y);
                // Blocks weigh colours by their alpha themselves.
                if (premultiplied) value = a == 0 ? 0 : std::min<uint32_t>(255, (value * 255 + a / 2) / a);
                out[2 - c] = static_cast<uint8_t>(value);
            }
            out[3] = static_cast<uint8_t>(a);
        }
        blocks.Add(y, row.data());
    }
    return blocks.Finish();
}

// Decodes one picture (the primary or a thumbnail) to 8-bit RGB or RGBA, the file's cropping,
// rotation and mirroring applied, averaged down towards a `side` box when it is much larger:
// inside the decoder when the picture is coded whole, uncropped and opaque, otherwise from
// libheif's full-size pixels. `facts`: the tiles the picture is assembled from, if any, and the
// layout of its codec's frames.
DecodeOutcome DecodeHandle(const heif_image_handle* handle, bool av1, const MetaFacts& facts, int side,
                           const WorkerLimits& limits) {
    const uint32_t gridTiles = facts.gridTiles;
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const int bits = std::max(heif_image_handle_get_luma_bits_per_pixel(handle),
                              heif_image_handle_get_chroma_bits_per_pixel(handle));
    if (width <= 0 || height <= 0 || bits <= 0) return Refused();
    const int codedWidth = std::max(heif_image_handle_get_ispe_width(handle), 0);
    const int codedHeight = std::max(heif_image_handle_get_ispe_height(handle), 0);
    // The coded size (before cropping and turning) may be larger than the displayed one; the
    // codec's frame is that large.
    const uint64_t pixels = std::max(uint64_t(width) * uint64_t(height), uint64_t(codedWidth) * uint64_t(codedHeight));

    // Reducing in the decoder leaves cropping to libheif, which crops by the coded size: so only
    // a picture shown whole (turned or not) is reduced there. Colours are averaged without their
    // alpha, which is decoded apart, so a picture with transparency takes the full-size path,
    // where hidden colours are weighted out.
    // An HEVC frame is coded in whole blocks of at least 8 pixels, and libheif's HEVC decoder
    // hands over the padded frame, which the plugin then passes on whole: such pictures take the
    // full-size path from the start.
    const int factor = BlockShrinkFactor(width, height, side);
    const bool whole = (codedWidth == width && codedHeight == height) || (codedWidth == height && codedHeight == width);
    const bool unpadded = av1 || (codedWidth % 8 == 0 && codedHeight % 8 == 0);
    // The tiles of a grid are pictures of their own to the codec: a grid takes the full-size path.
    const bool reduce = factor > 1 && gridTiles == 0 && whole && unpadded && !alpha && ReducingDecodersReady();
    if (reduce) {
        // The small picture three times: the codec's blocks, libheif's RGB of them, the 32-bit picture.
        const uint64_t small = PictureBytes(BlockCount(codedWidth, factor), BlockCount(codedHeight, factor));
        if (!AdmitMemory(limits, HeifReducedDecodeBytes(pixels, bits, av1, facts.chromaHalves) + 3 * small))
            return Refused();
    } else if (!AdmitMemory(limits, gridTiles > 0 ? HeifGridDecodeBytes(pixels, gridTiles, bits, alpha, av1, factor > 1,
                                                                        facts.chromaHalves)
                                                  : HeifDecodeBytes(pixels, bits, alpha, av1))) {
        return Refused();
    }

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) return Refused();
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    // What libheif notices while decoding (a missing tile, planes of the wrong size) is an error
    // rather than a partial picture with warnings.
    options->strict_decoding = 1;
    // dav1d starts a thread per processor; libaom decodes AV1 on the calling thread. A name that
    // does not decode the picture's codec (HEVC) leaves the choice to libheif. The reducing
    // plugins, when there, wrap libaom already and come first.
    if (!ReducingDecodersReady() && HasAv1Decoder("aom")) options->decoder_id = "aom";

    // A picture to be reduced is taken as libheif holds it, so the full-size one is never
    // interleaved; a small one comes interleaved, ready to be shared as it is.
    const bool planar = factor > 1;
    heif_image* decoded = nullptr;
    heif_error error{};
    {
        const ScopedReduction request(reduce ? ReductionRequest{codedWidth, codedHeight, factor} : ReductionRequest{});
        error = heif_decode_image(handle, &decoded, planar ? heif_colorspace_undefined : heif_colorspace_RGB,
                                  planar  ? heif_chroma_undefined
                                  : alpha ? heif_chroma_interleaved_RGBA
                                          : heif_chroma_interleaved_RGB,
                                  options.get());
    }
    if (error.code != heif_error_Ok || !decoded) {
        if (decoded) heif_image_release(decoded);
        return Refused();
    }
    DecodedPicture picture;
    if (planar) {
        const heif_channel first =
            heif_image_get_colorspace(decoded) == heif_colorspace_RGB ? heif_channel_R : heif_channel_Y;
        const int outWidth = heif_image_get_width(decoded, first);
        const int outHeight = heif_image_get_height(decoded, first);
        // What the decoder handed over: the whole picture, or its blocks.
        const bool whole = outWidth == width && outHeight == height;
        const bool blocks = reduce && outWidth == BlockCount(width, factor) && outHeight == BlockCount(height, factor);
        if (whole || blocks) picture.image = PlanesAveraged(decoded, whole ? factor : 1);
        heif_image_release(decoded);
        if (picture.image.isNull()) return Refused();
        picture.full = {width, height};
        picture.reduction = factor;
        picture.blockAverages = factor > 1;
    } else {
        int stride = 0;
        const uint8_t* rows = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
        const int outWidth = heif_image_get_width(decoded, heif_channel_interleaved);
        const int outHeight = heif_image_get_height(decoded, heif_channel_interleaved);
        if (!rows || outWidth <= 0 || outHeight <= 0 || stride < outWidth * (alpha ? 4 : 3)) {
            heif_image_release(decoded);
            return Refused();
        }
        const QImage::Format format = !alpha ? QImage::Format_RGB888
                                      : heif_image_is_premultiplied_alpha(decoded)
                                          ? QImage::Format_RGBA8888_Premultiplied
                                          : QImage::Format_RGBA8888;
        // The QImage shares libheif's pixels and releases them with the last copy.
        picture.image = QImage(rows, outWidth, outHeight, stride, format, ReleaseImage, decoded);
        if (picture.image.isNull()) {
            heif_image_release(decoded);
            return Refused();
        }
    }
    const QColorSpace space = ProfileOf(handle);
    if (space.isValid()) picture.image.setColorSpace(space);
    // libheif has turned and mirrored the picture as the file says; EXIF orientation in a HEIF
    // file only describes that same transformation.
    picture.orientation = 1;
    return Picture(std::move(picture));
}

// The file's own thumbnail of the primary picture when it covers the shrink-on-load floor, or
// with `side` 0 the largest of them whatever its size.
HandlePtr LargeEnoughThumbnail(const heif_image_handle* primary, int side) {
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0) return nullptr;
    std::vector<heif_item_id> ids(static_cast<size_t>(std::min(count, 16)));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), static_cast<int>(ids.size()));
    const PictureSize floor =
        ShrinkOnLoadFloor(heif_image_handle_get_width(primary), heif_image_handle_get_height(primary), side);
    HandlePtr best;
    for (int i = 0; i < listed && i < static_cast<int>(ids.size()); ++i) {
        heif_image_handle* thumbnail = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[size_t(i)], &thumbnail).code != heif_error_Ok || !thumbnail)
            continue;
        HandlePtr candidate(thumbnail);
        const int width = heif_image_handle_get_width(thumbnail);
        const int height = heif_image_handle_get_height(thumbnail);
        const int64_t pixels = int64_t{width} * height;
        const int64_t bestPixels =
            best ? int64_t{heif_image_handle_get_width(best.get())} * heif_image_handle_get_height(best.get()) : 0;
        if (side == 0) {
            if (pixels > bestPixels) best = std::move(candidate);
            continue;
        }
        // Edge against edge, whichever way either picture is turned.
        if (std::max(width, height) < std::max(floor.width, floor.height) ||
            std::min(width, height) < std::min(floor.width, floor.height))
            continue;
        // Of several that are large enough, the smallest.
        if (!best || pixels < bestPixels) best = std::move(candidate);
    }
    return best;
}

}  // namespace

DecodeOutcome DecodeHeif(int fd, int side, const WorkerLimits& limits) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) return Refused();
    FdSource source{fd, static_cast<int64_t>(info.st_size), 0};
    const Brands brands = ReadBrands(fd);
    const MetaFacts facts = ReadMetaFacts(fd, static_cast<uint64_t>(info.st_size));

    std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) return Refused();
    // Grid pictures are decoded tile by tile on this thread rather than on a pool.
    heif_context_set_max_decoding_threads(context.get(), 0);
    const heif_error read = heif_context_read_from_reader(context.get(), &kFdReader, &source, nullptr);
    if (read.code != heif_error_Ok) {
        // A picture sequence without a still picture is a video for the media decoder.
        return read.subcode == heif_suberror_No_meta_box && brands.sequence ? NotOurs() : Refused();
    }
    heif_image_handle* primaryHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primaryHandle).code != heif_error_Ok || !primaryHandle)
        return Refused();
    const HandlePtr primary(primaryHandle);
    if (const HandlePtr thumbnail = LargeEnoughThumbnail(primary.get(), side)) {
        DecodeOutcome outcome =
            DecodeHandle(thumbnail.get(), brands.av1, MetaFacts{0, facts.chromaHalves}, side, limits);
        if (outcome.picture) return outcome;
    }
    DecodeOutcome outcome = DecodeHandle(primary.get(), brands.av1, facts, side, limits);
    if (outcome.picture) return outcome;
    // A primary beyond what one file may take (a phone's 24- or 48-megapixel photo) often comes
    // with the camera's own small thumbnail: a smaller picture of the photo beats its icon.
    if (const HandlePtr thumbnail = LargeEnoughThumbnail(primary.get(), 0)) {
        DecodeOutcome small = DecodeHandle(thumbnail.get(), brands.av1, MetaFacts{0, facts.chromaHalves}, side, limits);
        if (small.picture) return small;
    }
    return outcome;
}
