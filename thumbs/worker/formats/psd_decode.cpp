// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Photoshop documents (PSD, and PSB for large ones) read by hand: the header, the palette, the
// embedded JPEG thumbnail, ICC profile and EXIF orientation among the image resources, and the
// merged picture stored after the layers, raw or PackBits, one channel after another; decoded a
// row at a time into square blocks.
#include "thumbs/worker/formats/psd_decode.h"

#include "thumbs/worker/formats/byte_order.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/formats/exif_orientation.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/pixels/raster_rows.h"

#include <QByteArray>
#include <QColorSpace>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr int kBitmap = 0;
constexpr int kGrayscale = 1;
constexpr int kIndexed = 2;
constexpr int kRgb = 3;
constexpr int kCmyk = 4;
constexpr int kMultichannel = 7;
constexpr int kDuotone = 8;
constexpr int kLab = 9;

constexpr size_t kHeaderBytes = 26;
// The embedded thumbnail's own header before its JPEG data.
constexpr size_t kThumbnailHeaderBytes = 28;
// Profiles and thumbnails are small; a resource claiming more is not read.
constexpr uint64_t kMaxResourceBytes = uint64_t{16} << 20;
// IFD0, which holds the orientation, sits at the start of the EXIF data; only this much is read.
constexpr uint64_t kMaxExifBytes = uint64_t{64} << 10;

struct PsdHeader {
    bool large = false;  // PSB: longer edges, and 8-byte lengths for the layers and row counts
    int channels = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    int mode = 0;
};

std::optional<PsdHeader> ParseHeader(const uint8_t* p, size_t length) {
    if (length < kHeaderBytes || std::memcmp(p, "8BPS", 4) != 0) return std::nullopt;
    const int version = BE16(p + 4);
    if (version != 1 && version != 2) return std::nullopt;
    for (int i = 6; i < 12; ++i) {
        if (p[i] != 0) return std::nullopt;
    }
    PsdHeader header;
    header.large = version == 2;
    header.channels = BE16(p + 12);
    const uint32_t height = BE32(p + 14), width = BE32(p + 18);
    header.depth = BE16(p + 22);
    header.mode = BE16(p + 24);
    const uint32_t maxEdge = header.large ? 300000 : 30000;
    if (header.channels < 1 || header.channels > 56) return std::nullopt;
    if (width < 1 || width > maxEdge || height < 1 || height > maxEdge) return std::nullopt;
    header.width = static_cast<int>(width);
    header.height = static_cast<int>(height);
    if (header.depth != 1 && header.depth != 8 && header.depth != 16 && header.depth != 32) return std::nullopt;
    switch (header.mode) {
    case kBitmap: return header.depth == 1 ? std::optional(header) : std::nullopt;
    case kGrayscale:
    case kIndexed:
    case kRgb:
    case kCmyk:
    case kMultichannel:
    case kDuotone:
    case kLab: return header.depth != 1 ? std::optional(header) : std::nullopt;
    default: return std::nullopt;
    }
}

// Channels that make the colour in the modes decoded here; 0 for the others. Duotone data is
// one channel of tone, drawn as grey.
int ColourChannels(const PsdHeader& header) {
    switch (header.mode) {
    case kBitmap: return 1;
    case kGrayscale:
    case kDuotone: return header.depth != 1 ? 1 : 0;
    case kIndexed: return header.depth == 8 ? 1 : 0;
    case kRgb: return header.depth != 1 ? 3 : 0;
    case kCmyk: return header.depth == 8 || header.depth == 16 ? 4 : 0;
    default: return 0;
    }
}

struct Layout {
    std::array<uint8_t, 768> palette{};  // 256 reds, then 256 greens, then 256 blues
    uint64_t thumbnailOffset = 0;        // JPEG data, when a thumbnail is stored
    uint64_t thumbnailLength = 0;
    int thumbnailWidth = 0;
    int thumbnailHeight = 0;
    uint64_t profileOffset = 0;
    uint64_t profileLength = 0;
    int orientation = 1;  // EXIF orientation 1..8 of the merged picture and the thumbnail
    // The layer count is stored negative when the first extra channel holds the merged
    // picture's transparency.
    bool mergedAlpha = false;
    uint64_t imageData = 0;  // the merged picture's compression field
};

// A length field of `bytes` (4 or 8) at `offset`, with the end of what it covers, which must lie
// within the file.
std::optional<uint64_t> SectionEnd(int fd, uint64_t offset, int bytes, uint64_t fileSize, uint64_t* length) {
    uint8_t field[8];
    if (!ReadAt(fd, offset, field, size_t(bytes))) return std::nullopt;
    *length = bytes == 8 ? BE64(field) : BE32(field);
    const uint64_t start = offset + uint64_t(bytes);
    if (start > fileSize || *length > fileSize - start) return std::nullopt;
    return start + *length;
}

// The orientation in the EXIF data resource: Photoshop stores the TIFF structure bare, and a block
// copied whole from a JPEG segment keeps the "Exif" prefix in front; both are read.
int ResourceOrientation(int fd, uint64_t offset, uint64_t size) {
    std::vector<uint8_t> exif(size_t(std::min(size, kMaxExifBytes)));
    if (!ReadAt(fd, offset, exif.data(), exif.size())) return 1;
    const int prefixed = ExifOrientation(exif.data(), exif.size());
    return prefixed != 1 ? prefixed : TiffOrientation(exif.data(), exif.size());
}

void ReadResources(int fd, uint64_t pos, uint64_t end, Layout& layout) {
    // Each block is at least 12 bytes, so the walk ends within the section.
    while (pos + 12 <= end) {
        uint8_t block[7];
        if (!ReadAt(fd, pos, block, sizeof block)) return;
        // Photoshop's own blocks are marked 8BIM; other programs have used a few marks of their
        // own. Anything else means the section is not what it claims, and the rest is skipped.
        if (std::memcmp(block, "8BIM", 4) != 0 && std::memcmp(block, "MeSa", 4) != 0 &&
            std::memcmp(block, "AgHg", 4) != 0 && std::memcmp(block, "PHUT", 4) != 0 &&
            std::memcmp(block, "DCSR", 4) != 0)
            return;
        const int id = BE16(block + 4);
        // The name: a length byte and its characters, padded to an even count.
        const uint64_t nameBytes = (uint64_t{block[6]} + 2) & ~uint64_t{1};
        const uint64_t sizeAt = pos + 6 + nameBytes;
        uint8_t sizeField[4];
        if (sizeAt + 4 > end || !ReadAt(fd, sizeAt, sizeField, 4)) return;
        const uint64_t size = BE32(sizeField);
        const uint64_t data = sizeAt + 4;
        if (size > end - data) return;
        if (id == 1036 && size >= kThumbnailHeaderBytes && size - kThumbnailHeaderBytes <= kMaxResourceBytes) {
            uint8_t thumb[kThumbnailHeaderBytes];
            if (ReadAt(fd, data, thumb, sizeof thumb) && BE32(thumb) == 1) {  // 1: JPEG
                layout.thumbnailWidth = static_cast<int>(std::min<uint32_t>(BE32(thumb + 4), 1u << 30));
                layout.thumbnailHeight = static_cast<int>(std::min<uint32_t>(BE32(thumb + 8), 1u << 30));
                layout.thumbnailOffset = data + kThumbnailHeaderBytes;
                layout.thumbnailLength = size - kThumbnailHeaderBytes;
            }
        } else if (id == 1039 && size > 0 && size <= kMaxResourceBytes) {
            layout.profileOffset = data;
            layout.profileLength = size;
        } else if (id == 1058 && size > 0) {
            layout.orientation = ResourceOrientation(fd, data, size);
        }
        pos = data + size + (size & 1);
    }
}

std::optional<Layout> ReadLayout(int fd, const PsdHeader& header, uint64_t fileSize) {
    Layout layout;
    uint64_t length = 0;
    // Colour mode data: the palette of an indexed picture, opaque data of the other modes.
    const std::optional<uint64_t> modeEnd = SectionEnd(fd, kHeaderBytes, 4, fileSize, &length);
    if (!modeEnd) return std::nullopt;
    if (header.mode == kIndexed) {
        if (length < layout.palette.size()) return std::nullopt;
        if (!ReadAt(fd, kHeaderBytes + 4, layout.palette.data(), layout.palette.size())) return std::nullopt;
    }
    const std::optional<uint64_t> resourcesEnd = SectionEnd(fd, *modeEnd, 4, fileSize, &length);
    if (!resourcesEnd) return std::nullopt;
    ReadResources(fd, *modeEnd + 4, *resourcesEnd, layout);

    const int lengthBytes = header.large ? 8 : 4;
    const std::optional<uint64_t> layersEnd = SectionEnd(fd, *resourcesEnd, lengthBytes, fileSize, &length);
    if (!layersEnd) return std::nullopt;
    const uint64_t layerInfo = *resourcesEnd + uint64_t(lengthBytes);
    if (length >= uint64_t(lengthBytes) + 2) {
        uint64_t infoLength = 0;
        const std::optional<uint64_t> infoEnd = SectionEnd(fd, layerInfo, lengthBytes, fileSize, &infoLength);
        uint8_t count[2];
        if (infoEnd && *infoEnd <= *layersEnd && infoLength >= 2 &&
            ReadAt(fd, layerInfo + uint64_t(lengthBytes), count, 2))
            layout.mergedAlpha = static_cast<int16_t>(BE16(count)) < 0;
    }
    layout.imageData = *layersEnd;
    return layout;
}

// PackBits: a count byte n, then n + 1 bytes as they are (n 0..127), or one byte repeated
// 1 - n times (n -127..-1); -128 is skipped. False when a packet runs past the row or past the
// input, or the input ends before the row is full.
bool UnpackBits(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) {
    size_t i = 0, o = 0;
    while (i < inLength && o < outLength) {
        const int n = static_cast<int8_t>(in[i++]);
        if (n >= 0) {
            const size_t count = size_t(n) + 1;
            if (count > inLength - i || count > outLength - o) return false;
            std::memcpy(out + o, in + i, count);
            i += count;
            o += count;
        } else if (n != -128) {
            const size_t count = size_t(1 - n);
            if (i >= inLength || count > outLength - o) return false;
            std::memset(out + o, in[i++], count);
            o += count;
        }
    }
    return o == outLength;
}

// Two bytes give at most 128 of a row, so no row takes fewer than this; a table that claims
// less describes no picture, however many rows it promises.
constexpr uint64_t MinPackedRowBytes(uint64_t rowBytes) { return (rowBytes + 127) / 128 * 2; }

uint8_t LinearToSrgb8(float value) {
    if (!(value > 0)) return 0;
    if (value >= 1) return 255;
    const float encoded = value <= 0.0031308f ? value * 12.92f : 1.055f * std::pow(value, 1 / 2.4f) - 0.055f;
    return static_cast<uint8_t>(std::lround(encoded * 255));
}

// One channel's row as 8-bit samples: 16-bit samples rounded, 32-bit ones (linear light, 0..1)
// encoded as sRGB, and 1-bit ones (1 is black) spread to 0 or 255.
void ToEightBit(const uint8_t* row, int depth, int width, uint8_t* out) {
    switch (depth) {
    case 1:
        for (int x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 0 : 255;
        break;
    case 8: std::memcpy(out, row, size_t(width)); break;
    case 16:
        for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>((BE16(row + 2 * x) + 128) / 257);
        break;
    default:
        for (int x = 0; x < width; ++x) {
            const uint32_t bits = BE32(row + 4 * x);
            float value = 0;
            std::memcpy(&value, &bits, sizeof value);
            out[x] = LinearToSrgb8(value);
        }
        break;
    }
}

uint8_t Multiply(int a, int b) { return static_cast<uint8_t>((a * b + 127) / 255); }

// The pixel row from the channels' samples, as B, G, R, A.
void ComposeRow(const PsdHeader& header, const Layout& layout, const std::vector<std::vector<uint8_t>>& samples,
                bool alpha, uint8_t* bgra) {
    const int colours = ColourChannels(header);
    for (int x = 0; x < header.width; ++x, bgra += 4) {
        uint8_t r = 0, g = 0, b = 0;
        switch (header.mode) {
        case kIndexed: {
            const uint8_t index = samples[0][size_t(x)];
            r = layout.palette[index];
            g = layout.palette[256 + index];
            b = layout.palette[512 + index];
            break;
        }
        case kRgb:
            r = samples[0][size_t(x)];
            g = samples[1][size_t(x)];
            b = samples[2][size_t(x)];
            break;
        case kCmyk: {
            // Stored as the paper's brightness (255 is no ink); a plain subtractive mix without
            // the press's profile.
            const int k = samples[3][size_t(x)];
            r = Multiply(samples[0][size_t(x)], k);
            g = Multiply(samples[1][size_t(x)], k);
            b = Multiply(samples[2][size_t(x)], k);
            break;
        }
        default: r = g = b = samples[0][size_t(x)]; break;
        }
        bgra[0] = b;
        bgra[1] = g;
        bgra[2] = r;
        bgra[3] = alpha ? samples[size_t(colours)][size_t(x)] : 255;
    }
}

// Where each row of the channels read lies, for PackBits data: the table of row lengths (2 bytes
// each in PSD, 4 in PSB, every row of every channel in channel order) comes first, and a row's
// offset is the sum of the lengths before it.
struct RowIndex {
    std::vector<uint64_t> offset;  // [channel * height + y] for the channels read
    std::vector<uint32_t> length;
};

bool ReadRowIndex(int fd, const PsdHeader& header, uint64_t table, int channelsRead, uint64_t fileSize,
                  uint64_t rowBytes, uint32_t maxRowBytes, RowIndex& index) {
    const uint64_t entryBytes = header.large ? 4 : 2;
    const uint64_t entries = uint64_t(header.channels) * uint64_t(header.height);
    const uint64_t tableBytes = entries * entryBytes;
    if (table > fileSize || tableBytes > fileSize - table) return false;
    const uint64_t rows = uint64_t(channelsRead) * uint64_t(header.height);
    index.offset.resize(rows);
    index.length.resize(rows);
    uint64_t next = table + tableBytes;
    std::vector<uint8_t> chunk(SequentialInput::kChunk);
    uint64_t done = 0;
    while (done < rows) {
        const uint64_t count = std::min<uint64_t>(rows - done, chunk.size() / entryBytes);
        if (!ReadAt(fd, table + done * entryBytes, chunk.data(), size_t(count * entryBytes))) return false;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* field = chunk.data() + i * entryBytes;
            const uint32_t length = header.large ? BE32(field) : BE16(field);
            if (length < MinPackedRowBytes(rowBytes) || length > maxRowBytes || length > fileSize - next) return false;
            index.offset[done + i] = next;
            index.length[done + i] = length;
            next += length;
        }
        done += count;
    }
    return true;
}

// What a merged decode holds: the channels' rows packed and unpacked, their 8-bit samples, the
// pixel row, the row index, the blocks, and the thumbnail with its finished copies.
uint64_t MergedDecodeBytes(const PsdHeader& header, int channelsRead, uint64_t rowBytes, bool packed, int factor,
                           int side) {
    const uint64_t width = uint64_t(header.width);
    const PictureSize target = FitWithin(header.width, header.height, side);
    return uint64_t(channelsRead) * (rowBytes + width) + (2 * rowBytes + 16) + width * 4 +
           (packed ? uint64_t(channelsRead) * uint64_t(header.height) * 12 : 0) +
           BlockRows::Bytes(header.width, header.height, factor) + PictureBytes(target.width, target.height) * 3;
}

std::optional<DecodedPicture> DecodeMerged(int fd, const PsdHeader& header, const Layout& layout, uint64_t fileSize,
                                           int side, const WorkerLimits& limits) {
    const int colours = ColourChannels(header);
    if (colours == 0) return std::nullopt;
    const bool alpha = layout.mergedAlpha && header.channels > colours;
    const int channelsRead = colours + (alpha ? 1 : 0);

    uint8_t compressionField[2];
    if (!ReadAt(fd, layout.imageData, compressionField, 2)) return std::nullopt;
    const int compression = BE16(compressionField);
    if (compression != 0 && compression != 1) return std::nullopt;  // zip-compressed data is not read
    const bool packed = compression == 1;
    const uint64_t base = layout.imageData + 2;
    const uint64_t rowBytes =
        header.depth == 1 ? (uint64_t(header.width) + 7) / 8 : uint64_t(header.width) * uint64_t(header.depth / 8);
    // Worst case PackBits adds a byte per 128; more than twice the row is no honest encoder's.
    const uint64_t maxPackedBytes = 2 * rowBytes + 16;
    const int factor = BlockShrinkFactor(header.width, header.height, side);
    if (!AdmitMemory(limits, MergedDecodeBytes(header, channelsRead, rowBytes, packed, factor, side)))
        return std::nullopt;

    RowIndex index;
    if (packed) {
        if (!ReadRowIndex(fd, header, base, channelsRead, fileSize, rowBytes, static_cast<uint32_t>(maxPackedBytes),
                          index))
            return std::nullopt;
    } else {
        const uint64_t needed = uint64_t(channelsRead) * uint64_t(header.height) * rowBytes;
        if (base > fileSize || needed > fileSize - base) return std::nullopt;
    }

    BlockRows blocks(header.width, header.height, factor, alpha);
    if (!blocks.Valid()) return std::nullopt;
    std::vector<uint8_t> raw(rowBytes), packedRow(packed ? maxPackedBytes : 0), bgra(size_t(header.width) * 4);
    std::vector<std::vector<uint8_t>> samples(size_t(channelsRead), std::vector<uint8_t>(size_t(header.width)));
    const uint64_t height = uint64_t(header.height);
    for (int y = 0; y < header.height; ++y) {
        for (int c = 0; c < channelsRead; ++c) {
            const uint64_t row = uint64_t(c) * height + uint64_t(y);
            if (packed) {
                const size_t length = index.length[row];
                if (!ReadAt(fd, index.offset[row], packedRow.data(), length) ||
                    !UnpackBits(packedRow.data(), length, raw.data(), raw.size()))
                    return std::nullopt;
            } else if (!ReadAt(fd, base + row * rowBytes, raw.data(), raw.size())) {
                return std::nullopt;
            }
            ToEightBit(raw.data(), header.depth, header.width, samples[size_t(c)].data());
        }
        ComposeRow(header, layout, samples, alpha, bgra.data());
        blocks.Add(y, bgra.data());
    }

    DecodedPicture picture;
    picture.image = blocks.Finish();
    picture.full = {header.width, header.height};
    picture.reduction = factor;
    picture.blockAverages = factor > 1;
    picture.orientation = layout.orientation;
    // The profile describes RGB values; 32-bit documents store linear light, encoded above.
    if (layout.profileLength > 0 && (header.mode == kRgb || header.mode == kIndexed) && header.depth != 32 &&
        AdmitMemory(limits, MergedDecodeBytes(header, channelsRead, rowBytes, packed, factor, side) +
                                layout.profileLength * 2)) {
        QByteArray profile(static_cast<qsizetype>(layout.profileLength), Qt::Uninitialized);
        if (ReadAt(fd, layout.profileOffset, profile.data(), size_t(profile.size()))) {
            const QColorSpace space = QColorSpace::fromIccProfile(profile);
            if (space.isValid()) picture.image.setColorSpace(space);
        }
    }
    return picture;
}

// The stored thumbnail, when it is large enough to stand for the document at this size.
std::optional<DecodedPicture> DecodeThumbnail(int fd, const PsdHeader& header, const Layout& layout, int side,
                                              const WorkerLimits& limits) {
    if (layout.thumbnailLength == 0) return std::nullopt;
    const PictureSize floor = ShrinkOnLoadFloor(header.width, header.height, side);
    if (layout.thumbnailWidth < floor.width || layout.thumbnailHeight < floor.height) return std::nullopt;
    if (!AdmitMemory(limits, layout.thumbnailLength)) return std::nullopt;
    QByteArray jpeg(static_cast<qsizetype>(layout.thumbnailLength), Qt::Uninitialized);
    if (!ReadAt(fd, layout.thumbnailOffset, jpeg.data(), size_t(jpeg.size()))) return std::nullopt;
    // Only a JPEG is decoded from here, never another document that might nest one in turn.
    if (!jpeg.startsWith("\xFF\xD8\xFF")) return std::nullopt;
    DecodeOutcome outcome = DecodeEmbeddedImage(jpeg, side, limits);
    // The thumbnail is drawn from the merged picture as stored, so the document's orientation
    // turns it too, unless its JPEG carries one of its own.
    if (outcome.picture && outcome.picture->orientation == 1) outcome.picture->orientation = layout.orientation;
    return std::move(outcome.picture);
}

}  // namespace

bool LooksLikePsd(const uint8_t* head, size_t length) { return ParseHeader(head, length).has_value(); }

DecodeOutcome DecodePsd(int fd, int side, const WorkerLimits& limits) {
    uint8_t head[kHeaderBytes];
    if (!ReadAt(fd, 0, head, sizeof head)) return Refused();
    const std::optional<PsdHeader> header = ParseHeader(head, sizeof head);
    if (!header) return NotOurs();
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size <= 0) return Refused();
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    const std::optional<Layout> layout = ReadLayout(fd, *header, fileSize);
    if (!layout) return Refused();
    if (std::optional<DecodedPicture> thumbnail = DecodeThumbnail(fd, *header, *layout, side, limits))
        return Picture(std::move(*thumbnail));
    if (std::optional<DecodedPicture> merged = DecodeMerged(fd, *header, *layout, fileSize, side, limits))
        return Picture(std::move(*merged));
    return Refused();
}
