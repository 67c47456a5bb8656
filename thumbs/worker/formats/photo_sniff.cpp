// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// HEIF and AVIF stills and camera RAW files, recognised by their first bytes: HEIF by the brands
// of its file type box, RAW files by their makers' marks.
#include "thumbs/worker/formats/photo_sniff.h"

#include "thumbs/worker/formats/byte_order.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Brands that name a still-picture codec of HEIF (HEVC, AV1) or its image sequences.
bool IsPictureBrand(const uint8_t* brand) {
    static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "avif", "avis"};
    for (const char* known : kBrands) {
        if (std::memcmp(brand, known, 4) == 0) return true;
    }
    return false;
}

// The codec-neutral brands of HEIF pictures and picture sequences; ordinary MP4 files may list
// them beside video brands, so alone they do not decide.
bool IsStructuralBrand(const uint8_t* brand) {
    return std::memcmp(brand, "mif1", 4) == 0 || std::memcmp(brand, "msf1", 4) == 0;
}

struct TiffView {
    const uint8_t* data;
    size_t length;
    bool bigEndian;

    uint16_t U16(size_t at) const { return bigEndian ? BE16(data + at) : LE16(data + at); }
    uint32_t U32(size_t at) const { return bigEndian ? BE32(data + at) : LE32(data + at); }
};

// Makers whose cameras write TIFF-structured RAW files, as their Make tag starts.
bool IsCameraMaker(const char* make, size_t length) {
    static const char* const kMakers[] = {
        "Canon",   "NIKON",      "SONY",      "PENTAX", "RICOH",   "OLYMPUS",        "FUJIFILM", "Panasonic", "LEICA",
        "SAMSUNG", "Hasselblad", "Phase One", "KODAK",  "Minolta", "KONICA MINOLTA", "SIGMA",    "Mamiya",    "Leaf"};
    for (const char* maker : kMakers) {
        const size_t n = std::strlen(maker);
        if (length < n) continue;
        bool same = true;
        for (size_t i = 0; i < n && same; ++i) {
            same =
                std::tolower(static_cast<unsigned char>(make[i])) == std::tolower(static_cast<unsigned char>(maker[i]));
        }
        if (same) return true;
    }
    return false;
}

// What the first directories (within the bytes at hand) say about the file.
struct TiffMarks {
    bool dng = false;  // DNGVersion
    bool cameraMake = false;
    bool rawLayout = false;  // sub-directories, a reduced first picture, sensor samples or a maker's compression
};

TiffMarks ReadTiffMarks(const TiffView& tiff) {
    TiffMarks marks;
    uint32_t offset = tiff.U32(4);
    // A few directories of the chain: the maker's tag sits in the first in every RAW format.
    for (int directory = 0; directory < 4 && offset >= 8; ++directory) {
        if (size_t{offset} + 2 > tiff.length) break;
        const uint16_t count = tiff.U16(offset);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = size_t{offset} + 2 + size_t{i} * 12;
            if (entry + 12 > tiff.length) break;
            const uint16_t tag = tiff.U16(entry);
            const uint16_t type = tiff.U16(entry + 2);
            const uint32_t n = tiff.U32(entry + 4);
            const uint32_t value = type == 3 ? tiff.U16(entry + 8) : tiff.U32(entry + 8);
            switch (tag) {
            case 0xC612: marks.dng = true; break;  // DNGVersion
            case 0x010F:                           // Make, ASCII
                if (type == 2 && n > 0) {
                    const size_t at = n <= 4 ? entry + 8 : size_t{tiff.U32(entry + 8)};
                    if (at < tiff.length) {
                        const size_t available = std::min<size_t>(n, tiff.length - at);
                        marks.cameraMake =
                            marks.cameraMake || IsCameraMaker(reinterpret_cast<const char*>(tiff.data + at), available);
                    }
                }
                break;
            case 0x014A: marks.rawLayout = true; break;  // SubIFDs
            case 0x00FE:                                 // NewSubfileType: a preview comes first
                if (directory == 0 && (value & 1) != 0) marks.rawLayout = true;
                break;
            case 0x0106:  // PhotometricInterpretation: colour filter array or linear sensor data
                if (value == 32803 || value == 34892) marks.rawLayout = true;
                break;
            case 0x0103:  // Compression other than the ordinary TIFF ones
                if (value != 1 && value != 5 && value != 6 && value != 7 && value != 8 && value != 32773 &&
                    value != 32946)
                    marks.rawLayout = true;
                break;
            default: break;
            }
        }
        const size_t next = size_t{offset} + 2 + size_t{count} * 12;
        if (next + 4 > tiff.length) break;
        const uint32_t following = tiff.U32(next);
        if (following <= offset) break;  // the chain only goes forward, so it ends
        offset = following;
    }
    return marks;
}

}  // namespace

bool LooksLikeHeif(const uint8_t* head, size_t length) {
    if (length < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
    const uint32_t boxSize = BE32(head);
    if (boxSize < 16) return false;
    const size_t end = std::min<size_t>(boxSize, length);
    const uint8_t* major = head + 8;
    if (IsPictureBrand(major)) return true;
    bool picture = false;
    bool structural = IsStructuralBrand(major);
    for (size_t offset = 16; offset + 4 <= end; offset += 4) {
        picture = picture || IsPictureBrand(head + offset);
        structural = structural || IsStructuralBrand(head + offset);
    }
    return picture && structural;
}

bool LooksLikeCameraRaw(const uint8_t* head, size_t length) {
    auto starts = [&](const char* magic, size_t n) { return length >= n && std::memcmp(head, magic, n) == 0; };
    if (starts("FUJIFILMCCD-RAW", 15)) return true;                                // RAF
    if (starts("IIRO", 4) || starts("IIRS", 4) || starts("MMOR", 4)) return true;  // ORF
    if (starts("IIU\0", 4)) return true;                                           // RW2
    if (length >= 12 && std::memcmp(head + 4, "ftypcrx ", 8) == 0) return true;    // CR3
    const bool little = starts("II*\0", 4);
    if (!little && !starts("MM\0*", 4)) return false;
    if (length >= 10 && head[8] == 'C' && head[9] == 'R') return true;  // CR2
    if (length < 8) return false;
    // NEF, ARW, PEF, DNG and the like are TIFF files; an ordinary TIFF has neither the DNG tag
    // nor a camera maker's name with the layout of sensor data.
    const TiffMarks marks = ReadTiffMarks(TiffView{head, length, !little});
    return marks.dng || (marks.cameraMake && marks.rawLayout);
}
