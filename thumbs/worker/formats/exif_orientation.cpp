// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// EXIF orientation reader: the TIFF header, IFD0, tag 0x0112; and the walk over a WebP file's
// RIFF chunks to its EXIF chunk.
#include "thumbs/worker/formats/exif_orientation.h"

#include "thumbs/worker/formats/byte_order.h"
#include "thumbs/worker/formats/fd_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct TiffReader {
    const uint8_t* data;
    size_t length;
    bool bigEndian;

    bool U16(size_t offset, uint16_t& value) const {
        if (offset > length || length - offset < 2) return false;
        const uint8_t* p = data + offset;
        value = bigEndian ? BE16(p) : LE16(p);
        return true;
    }
    bool U32(size_t offset, uint32_t& value) const {
        if (offset > length || length - offset < 4) return false;
        const uint8_t* p = data + offset;
        value = bigEndian ? BE32(p) : LE32(p);
        return true;
    }
};

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;

constexpr uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

bool HasExifPrefix(const uint8_t* data, size_t length) {
    return length >= sizeof kExifPrefix && std::memcmp(data, kExifPrefix, sizeof kExifPrefix) == 0;
}

// IFD0 sits near the start of an EXIF block, ahead of maker notes and previews; what lies beyond
// this is never read for the orientation.
constexpr uint32_t kMaxExifBytes = 1u << 20;
// A WebP file has a handful of chunks, an animation one per frame; past this many the walk gives up.
constexpr int kMaxRiffChunks = 100000;
constexpr uint8_t kVp8xExifFlag = 0x08;

}  // namespace

int TiffOrientation(const uint8_t* data, size_t length) {
    TiffReader tiff{data, length, false};
    if (length < 8) return 1;
    if (std::memcmp(data, "II*\0", 4) == 0) {
        tiff.bigEndian = false;
    } else if (std::memcmp(data, "MM\0*", 4) == 0) {
        tiff.bigEndian = true;
    } else {
        return 1;
    }
    uint32_t ifd = 0;
    uint16_t count = 0;
    if (!tiff.U32(4, ifd) || !tiff.U16(ifd, count)) return 1;
    // 12 bytes an entry; U16 below refuses entries beyond the block, so a lying count stops there.
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = size_t(ifd) + 2 + size_t(i) * 12;
        uint16_t tag = 0, type = 0, value = 0;
        uint32_t valueCount = 0;
        if (!tiff.U16(entry, tag) || !tiff.U16(entry + 2, type) || !tiff.U32(entry + 4, valueCount)) return 1;
        if (tag != kOrientationTag) continue;
        if (type != kTypeShort || valueCount != 1 || !tiff.U16(entry + 8, value)) return 1;
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

int ExifOrientation(const uint8_t* app1, size_t length) {
    if (!HasExifPrefix(app1, length)) return 1;
    return TiffOrientation(app1 + sizeof kExifPrefix, length - sizeof kExifPrefix);
}

int WebPOrientation(int fd) {
    // "RIFF", the size of what follows, "WEBP"; then chunks of a fourcc, a little-endian size and
    // the data, padded to an even length. Only the extended form (a VP8X chunk first) has room for
    // EXIF, and its flags say whether there is any.
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_size < 30) return 1;
    uint8_t head[30];
    if (!ReadAt(fd, 0, head, sizeof head)) return 1;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WEBPVP8X", 8) != 0) return 1;
    if (LE32(head + 16) < 10 || (head[20] & kVp8xExifFlag) == 0) return 1;
    // The walk stays within both the RIFF size and the file, whichever ends first.
    const uint64_t riffEnd = std::min<uint64_t>(uint64_t{LE32(head + 4)} + 8, static_cast<uint64_t>(info.st_size));
    uint64_t offset = 12;
    for (int chunk = 0; chunk < kMaxRiffChunks && offset < riffEnd && riffEnd - offset >= 8; ++chunk) {
        uint8_t header[8];
        if (!ReadAt(fd, offset, header, sizeof header)) return 1;
        const uint32_t size = LE32(header + 4);
        const uint64_t data = offset + 8;
        if (size > riffEnd - data) return 1;
        if (std::memcmp(header, "EXIF", 4) == 0) {
            std::vector<uint8_t> exif(std::min(size, kMaxExifBytes));
            if (!ReadAt(fd, data, exif.data(), exif.size())) return 1;
            if (HasExifPrefix(exif.data(), exif.size())) return ExifOrientation(exif.data(), exif.size());
            return TiffOrientation(exif.data(), exif.size());
        }
        offset = data + size + (size & 1u);
    }
    return 1;
}
