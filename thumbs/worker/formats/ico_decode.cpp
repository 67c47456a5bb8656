// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Windows icons and cursors, read by hand. An icon file holds one picture per size: the one drawn
// is the smallest that still covers the thumbnail, its PNG handed to the PNG decoder or its
// device-independent bitmap decoded here with its mask.
#include "thumbs/worker/formats/ico_decode.h"

#include "thumbs/worker/formats/byte_order.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/formats/fd_read.h"
#include "thumbs/worker/formats/format_sniff.h"
#include "thumbs/worker/pixels/picture_fit.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr size_t kIconDirBytes = 6;
constexpr size_t kIconEntryBytes = 16;
constexpr int kMaxIconEntries = 512;
// Bitmaps in icons are drawn at most 256 pixels wide; a larger one is allowed, but not a huge one.
constexpr int kMaxDibEdge = 4096;

bool IsPngSignature(const uint8_t* p) { return std::memcmp(p, "\x89PNG\r\n\x1A\n", 8) == 0; }

// Sizes of the bitmap info headers Windows has defined.
bool IsDibHeaderSize(uint32_t size) { return size == 40 || size == 52 || size == 56 || size == 108 || size == 124; }

struct IconEntry {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool png = false;
    int width = 0;  // the stored picture's own size, from its PNG or bitmap header
    int height = 0;
    int bits = 0;  // bits per pixel, for preferring the richer of two pictures of one size
};

// The entries whose data lies within the file and starts like a picture.
std::vector<IconEntry> ReadIconEntries(int fd, uint64_t fileSize) {
    uint8_t dir[kIconDirBytes];
    if (!ReadAt(fd, 0, dir, sizeof dir)) return {};
    const int count = LE16(dir + 4);
    if (count < 1 || count > kMaxIconEntries) return {};
    std::vector<uint8_t> table(size_t(count) * kIconEntryBytes);
    if (!ReadAt(fd, kIconDirBytes, table.data(), table.size())) return {};
    const uint64_t dataStart = kIconDirBytes + table.size();
    std::vector<IconEntry> entries;
    for (int i = 0; i < count; ++i) {
        const uint8_t* field = table.data() + size_t(i) * kIconEntryBytes;
        IconEntry entry;
        entry.length = LE32(field + 8);
        entry.offset = LE32(field + 12);
        if (entry.offset < dataStart || entry.offset > fileSize || entry.length > fileSize - entry.offset ||
            entry.length < 26)
            continue;
        uint8_t head[26];
        if (!ReadAt(fd, entry.offset, head, sizeof head)) continue;
        if (IsPngSignature(head)) {
            // IHDR comes first: width, height, bit depth, colour type.
            if (std::memcmp(head + 12, "IHDR", 4) != 0) continue;
            const uint32_t width = BE32(head + 16), height = BE32(head + 20);
            if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) continue;
            static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
            const int channels = head[25] <= 6 ? kChannels[head[25]] : 0;
            entry.png = true;
            entry.width = static_cast<int>(width);
            entry.height = static_cast<int>(height);
            entry.bits = head[24] * channels;
        } else if (IsDibHeaderSize(LE32(head))) {
            const int32_t width = static_cast<int32_t>(LE32(head + 4));
            const int32_t doubled = static_cast<int32_t>(LE32(head + 8));  // the picture and its mask
            if (width < 1 || width > kMaxDibEdge || doubled < 2 || doubled > 2 * kMaxDibEdge) continue;
            entry.width = width;
            entry.height = doubled / 2;
            entry.bits = LE16(head + 14);
        } else {
            continue;
        }
        entries.push_back(entry);
    }
    return entries;
}

// The smallest picture whose longer edge is at least `side`, else the largest; among pictures of
// one size the one with more bits per pixel.
const IconEntry* ChooseIconEntry(const std::vector<IconEntry>& entries, int side) {
    const IconEntry* best = nullptr;
    auto edge = [](const IconEntry& e) { return std::max(e.width, e.height); };
    for (const IconEntry& entry : entries) {
        if (!best) {
            best = &entry;
            continue;
        }
        const int a = edge(entry), b = edge(*best);
        const bool aCovers = a >= side, bCovers = b >= side;
        if (a == b) {
            if (entry.bits > best->bits) best = &entry;
        } else if (aCovers != bCovers ? aCovers : (aCovers ? a < b : a > b)) {
            best = &entry;
        }
    }
    return best;
}

// A device-independent bitmap as stored in an icon: no file header, the colour picture's rows
// from the bottom up, then a 1-bit mask (1 is transparent) of the same size; the header's height
// counts both.
std::optional<QImage> DecodeIconBitmap(int fd, const IconEntry& entry, const WorkerLimits& limits) {
    const uint64_t pixels = uint64_t(entry.width) * uint64_t(entry.height);
    if (!AdmitMemory(limits, entry.length + pixels * 4 * 3)) return std::nullopt;
    std::vector<uint8_t> data(entry.length);
    if (!ReadAt(fd, entry.offset, data.data(), data.size())) return std::nullopt;
    const uint32_t headerSize = LE32(data.data());
    if (headerSize < 40 || headerSize > data.size()) return std::nullopt;
    const int bits = LE16(data.data() + 14);
    const uint32_t compression = LE32(data.data() + 16);
    uint32_t colours = LE32(data.data() + 32);
    if (compression != 0) return std::nullopt;  // icons store their bitmaps uncompressed
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
    if (bits <= 8) {
        if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    } else {
        colours = 0;
    }
    const int width = entry.width, height = entry.height;
    const uint64_t stride = (uint64_t(width) * uint64_t(bits) + 31) / 32 * 4;
    const uint64_t maskStride = (uint64_t(width) + 31) / 32 * 4;
    const uint64_t paletteAt = headerSize;
    const uint64_t pixelsAt = paletteAt + uint64_t(colours) * 4;
    const uint64_t maskAt = pixelsAt + stride * uint64_t(height);
    if (maskAt > data.size()) return std::nullopt;
    // Some writers leave the mask out of 32-bit pictures, whose alpha says it all.
    const bool hasMask = maskStride * uint64_t(height) <= data.size() - maskAt;

    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull()) return std::nullopt;
    std::array<QRgb, 256> palette{};
    for (uint32_t i = 0; i < colours; ++i) {
        const uint8_t* c = data.data() + paletteAt + i * 4;
        palette[i] = qRgb(c[2], c[1], c[0]);
    }
    bool anyAlpha = false;
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = data.data() + pixelsAt + uint64_t(r) * stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(height - 1 - r));
        for (int x = 0; x < width; ++x) {
            switch (bits) {
            case 1: out[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
            case 4: out[x] = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
            case 8: out[x] = palette[row[x]]; break;
            case 16: {
                const int v = LE16(row + 2 * x);  // 5 bits each of red, green, blue
                auto expand = [](int c) { return c << 3 | c >> 2; };
                out[x] = qRgb(expand(v >> 10 & 31), expand(v >> 5 & 31), expand(v & 31));
                break;
            }
            case 24: out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
            default:
                out[x] = qRgba(row[4 * x + 2], row[4 * x + 1], row[4 * x], row[4 * x + 3]);
                anyAlpha = anyAlpha || row[4 * x + 3] != 0;
                break;
            }
        }
    }
    // A 32-bit picture whose alpha is all zero comes from a writer that only knew the mask.
    if (bits == 32 && anyAlpha) return image;
    for (int r = 0; r < height; ++r) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(height - 1 - r));
        const uint8_t* mask = hasMask ? data.data() + maskAt + uint64_t(r) * maskStride : nullptr;
        for (int x = 0; x < width; ++x) {
            const bool clear = mask && (mask[x >> 3] >> (7 - (x & 7)) & 1);
            out[x] = clear ? qRgba(0, 0, 0, 0) : (out[x] | 0xFF000000u);
        }
    }
    return image;
}

}  // namespace

bool LooksLikeIcon(const uint8_t* head, size_t length) {
    if (length < kIconDirBytes + kIconEntryBytes) return false;
    const int type = LE16(head + 2), count = LE16(head + 4);
    if (LE16(head) != 0 || (type != 1 && type != 2) || count < 1 || count > kMaxIconEntries) return false;
    const uint64_t dataStart = kIconDirBytes + uint64_t(count) * kIconEntryBytes;
    // Every entry in view must point past the directory, and any data in view must start like a
    // PNG or a bitmap.
    for (int i = 0; i < count && kIconDirBytes + size_t(i + 1) * kIconEntryBytes <= length; ++i) {
        const uint8_t* e = head + kIconDirBytes + size_t(i) * kIconEntryBytes;
        const uint32_t size = LE32(e + 8), offset = LE32(e + 12);
        if (size < 26 || offset < dataStart) return false;
        if (type == 1) {
            const int planes = LE16(e + 4), bits = LE16(e + 6);
            if (planes > 1 || (bits != 0 && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 &&
                               bits != 24 && bits != 32))
                return false;
        }
        if (uint64_t{offset} + 8 <= length && !IsPngSignature(head + offset) && !IsDibHeaderSize(LE32(head + offset)))
            return false;
    }
    return true;
}

DecodeOutcome DecodeIcon(int fd, int side, const WorkerLimits& limits) {
    const std::optional<uint64_t> fileSize = FileSize(fd);
    if (!fileSize) return Refused();
    const std::vector<IconEntry> entries = ReadIconEntries(fd, *fileSize);
    const IconEntry* entry = ChooseIconEntry(entries, side);
    if (!entry) return Refused();
    if (entry->png) {
        if (!AdmitMemory(limits, entry->length)) return Refused();
        QByteArray png(static_cast<qsizetype>(entry->length), Qt::Uninitialized);
        if (!ReadAt(fd, entry->offset, png.data(), size_t(png.size()))) return Refused();
        return DecodeEmbeddedImage(png, side, limits);
    }
    std::optional<QImage> image = DecodeIconBitmap(fd, *entry, limits);
    if (!image) return Refused();
    DecodedPicture picture;
    picture.image = std::move(*image);
    return Picture(std::move(picture));
}
