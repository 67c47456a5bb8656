// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Truevision TGA pictures, read a row at a time, raw or run-length, into square blocks.
#include "thumbs/worker/formats/tga_decode.h"

#include "thumbs/worker/formats/byte_order.h"
#include "thumbs/worker/formats/fd_read.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/formats/format_sniff.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/pixels/raster_rows.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr size_t kTgaHeaderBytes = 18;
constexpr size_t kTgaFooterBytes = 26;
// The extension area's field that says what the alpha channel means.
constexpr uint64_t kTgaAttributesAt = 494;

struct TgaHeader {
    int idLength = 0;
    int mapType = 0;
    int type = 0;
    int mapFirst = 0;
    int mapLength = 0;
    int mapBits = 0;
    int width = 0;
    int height = 0;
    int depth = 0;
    int alphaBits = 0;
    bool rightToLeft = false;
    bool topDown = false;

    bool Mapped() const { return type == 1 || type == 9; }
    bool Grey() const { return type == 3 || type == 11; }
    bool RunLength() const { return type >= 9; }
    int BytesPerPixel() const { return (depth + 7) / 8; }
    uint64_t MapBytes() const { return mapType == 1 ? uint64_t(mapLength) * uint64_t((mapBits + 7) / 8) : 0; }
    uint64_t PixelsAt() const { return kTgaHeaderBytes + uint64_t(idLength) + MapBytes(); }
    uint64_t RawPixelBytes() const { return uint64_t(width) * uint64_t(height) * uint64_t(BytesPerPixel()); }
};

bool IsTgaColourBits(int bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// A header whose every field agrees with the others; nothing marks the start of a TGA file, so
// this is all that tells one from other data.
std::optional<TgaHeader> ParseTgaHeader(const uint8_t* p, size_t length) {
    if (length < kTgaHeaderBytes) return std::nullopt;
    TgaHeader h;
    h.idLength = p[0];
    h.mapType = p[1];
    h.type = p[2];
    h.mapFirst = LE16(p + 3);
    h.mapLength = LE16(p + 5);
    h.mapBits = p[7];
    h.width = LE16(p + 12);
    h.height = LE16(p + 14);
    h.depth = p[16];
    const int descriptor = p[17];
    h.alphaBits = descriptor & 15;
    h.rightToLeft = (descriptor & 0x10) != 0;
    h.topDown = (descriptor & 0x20) != 0;
    if (h.type != 1 && h.type != 2 && h.type != 3 && h.type != 9 && h.type != 10 && h.type != 11) return std::nullopt;
    if (descriptor & 0xC0) return std::nullopt;  // interleaved rows: obsolete, never written
    if (h.alphaBits > 8 || h.width < 1 || h.height < 1) return std::nullopt;
    if (h.mapType == 0) {
        // Without a colour map its fields are zero.
        if (h.mapFirst != 0 || h.mapLength != 0 || h.mapBits != 0) return std::nullopt;
    } else if (h.mapType == 1) {
        if (!IsTgaColourBits(h.mapBits) || h.mapLength < 1 || h.mapFirst + h.mapLength > 65536) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (h.Mapped()) {
        if (h.mapType != 1 || (h.depth != 8 && h.depth != 16)) return std::nullopt;
    } else if (h.Grey()) {
        if (h.depth != 8 && h.depth != 16) return std::nullopt;
    } else if (!IsTgaColourBits(h.depth)) {
        return std::nullopt;
    }
    return h;
}

// One stored colour (a pixel or a colour map entry) as straight B, G, R, A.
void TgaColour(const uint8_t* p, int bits, bool alpha, uint8_t* bgra) {
    switch (bits) {
    case 15:
    case 16: {
        const int v = LE16(p);  // alpha bit, then 5 bits each of red, green, blue
        auto expand = [](int c) { return static_cast<uint8_t>(c << 3 | c >> 2); };
        bgra[0] = expand(v & 31);
        bgra[1] = expand(v >> 5 & 31);
        bgra[2] = expand(v >> 10 & 31);
        bgra[3] = (bits == 16 && alpha) ? ((v & 0x8000) ? 255 : 0) : 255;
        break;
    }
    case 24:
        bgra[0] = p[0];
        bgra[1] = p[1];
        bgra[2] = p[2];
        bgra[3] = 255;
        break;
    default:
        bgra[0] = p[0];
        bgra[1] = p[1];
        bgra[2] = p[2];
        bgra[3] = alpha ? p[3] : 255;
        break;
    }
}

// A stored row's pixels as B, G, R, A, in the order they appear on screen.
void TgaRowToBgra(const TgaHeader& h, const uint8_t* in, const std::vector<uint32_t>& map, bool alpha,
                  bool premultiplied, uint8_t* out) {
    const int bytes = h.BytesPerPixel();
    for (int i = 0; i < h.width; ++i, in += bytes) {
        const int x = h.rightToLeft ? h.width - 1 - i : i;
        uint8_t* px = out + size_t(x) * 4;
        if (h.Mapped()) {
            const int value = bytes == 2 ? LE16(in) : in[0];
            const int index = value - h.mapFirst;
            const uint32_t c = index >= 0 && index < int(map.size()) ? map[size_t(index)] : 0xFF000000u;
            px[0] = uint8_t(c);
            px[1] = uint8_t(c >> 8);
            px[2] = uint8_t(c >> 16);
            px[3] = alpha ? uint8_t(c >> 24) : 255;
        } else if (h.Grey()) {
            px[0] = px[1] = px[2] = in[0];
            px[3] = (alpha && bytes == 2) ? in[1] : 255;
        } else {
            TgaColour(in, h.depth, alpha, px);
        }
        if (premultiplied && px[3] != 255) {
            const int a = px[3];
            for (int c = 0; c < 3; ++c) px[c] = a == 0 ? 0 : uint8_t(std::min(255, (px[c] * 255 + a / 2) / a));
        }
    }
}

// Pixels of a run-length picture: a packet byte, its high bit set for a run of one pixel
// repeated, else a count of pixels as they are; either way (byte & 127) + 1 pixels. Packets may
// carry on from one row into the next.
class TgaRunLength {
public:
    TgaRunLength(SequentialInput& input, int bytesPerPixel) : input_(input), bytes_(bytesPerPixel) {}

    bool Row(uint8_t* out, int width) {
        int filled = 0;
        while (filled < width) {
            if (left_ == 0) {
                uint8_t packet = 0;
                if (!input_.Read(&packet, 1)) return false;
                run_ = (packet & 0x80) != 0;
                left_ = (packet & 0x7F) + 1;
                if (run_ && !input_.Read(pixel_, size_t(bytes_))) return false;
            }
            const int take = std::min(left_, width - filled);
            uint8_t* at = out + size_t(filled) * size_t(bytes_);
            if (run_) {
                for (int i = 0; i < take; ++i) std::memcpy(at + size_t(i) * size_t(bytes_), pixel_, size_t(bytes_));
            } else if (!input_.Read(at, size_t(take) * size_t(bytes_))) {
                return false;
            }
            filled += take;
            left_ -= take;
        }
        return true;
    }

    // A packet that carries on past the last pixel.
    bool Overran() const { return left_ > 0; }

private:
    SequentialInput& input_;
    int bytes_;
    int left_ = 0;
    bool run_ = false;
    uint8_t pixel_[4] = {};
};

struct TgaFooter {
    bool present = false;
    int attributes = -1;  // what the alpha channel means, when an extension area says so
};

TgaFooter ReadTgaFooter(int fd, uint64_t fileSize) {
    TgaFooter footer;
    if (fileSize < kTgaHeaderBytes + kTgaFooterBytes) return footer;
    uint8_t tail[kTgaFooterBytes];
    if (!ReadAt(fd, fileSize - kTgaFooterBytes, tail, sizeof tail)) return footer;
    if (std::memcmp(tail + 8, "TRUEVISION-XFILE.\0", 18) != 0) return footer;
    footer.present = true;
    const uint64_t extension = LE32(tail);
    uint8_t attributes = 0;
    if (extension >= kTgaHeaderBytes && extension + kTgaAttributesAt < fileSize - kTgaFooterBytes &&
        ReadAt(fd, extension + kTgaAttributesAt, &attributes, 1))
        footer.attributes = attributes;
    return footer;
}

// Row buffers, the colour map, the input's chunk, the blocks, and the thumbnail with its
// finished copies.
uint64_t TgaDecodeBytes(const TgaHeader& h, int factor, int side) {
    const PictureSize target = FitWithin(h.width, h.height, side);
    return uint64_t(h.width) * 8 + 65536 * 4 + SequentialInput::kChunk + BlockRows::Bytes(h.width, h.height, factor) +
           PictureBytes(target.width, target.height) * 3;
}

}  // namespace

bool LooksLikeTga(const uint8_t* head, size_t length) {
    const std::optional<TgaHeader> h = ParseTgaHeader(head, length);
    if (!h) return false;
    // A short file is in view whole, and must hold what its header promises: every pixel when
    // stored raw, at least one packet when run-length. A file that ends in the footer's mark is
    // a TGA file whatever its state; the decoder refuses a broken one.
    const bool marked =
        length >= kTgaHeaderBytes + kTgaFooterBytes && std::memcmp(head + length - 18, "TRUEVISION-XFILE.\0", 18) == 0;
    if (length < kSniffBytes && !marked) {
        const uint64_t start = h->PixelsAt();
        if (h->RunLength() ? start + 1 + uint64_t(h->BytesPerPixel()) > length : start + h->RawPixelBytes() > length)
            return false;
    }
    return true;
}

DecodeOutcome DecodeTga(int fd, int side, const WorkerLimits& limits) {
    uint8_t head[kTgaHeaderBytes];
    if (!ReadAt(fd, 0, head, sizeof head)) return NotOurs();
    const std::optional<TgaHeader> parsed = ParseTgaHeader(head, sizeof head);
    const std::optional<uint64_t> fileSize = FileSize(fd);
    if (!parsed || !fileSize) return NotOurs();
    const TgaHeader& h = *parsed;
    const TgaFooter footer = ReadTgaFooter(fd, *fileSize);
    // Without the footer's mark, a file too short for its own header was never a TGA picture.
    const uint64_t start = h.PixelsAt();
    if (start > *fileSize || (!h.RunLength() && h.RawPixelBytes() > *fileSize - start))
        return footer.present ? Refused() : NotOurs();
    // A packet covers at most 128 pixels, so run-length data shorter than this cannot fill the
    // picture, however large it claims to be.
    const uint64_t minPackets = (uint64_t(h.width) * uint64_t(h.height) + 127) / 128;
    if (h.RunLength() && minPackets * uint64_t(1 + h.BytesPerPixel()) > *fileSize - start) return Refused();

    const int factor = BlockShrinkFactor(h.width, h.height, side);
    if (!AdmitMemory(limits, TgaDecodeBytes(h, factor, side))) return Refused();

    // The extension area, when there is one, says whether the alpha holds anything; else the
    // header's count of alpha bits does. A 32-bit colour map's entries carry eight bits of alpha
    // of their own, which writers rarely count among the index pixels' bits in the header.
    bool alpha = h.alphaBits > 0 || (h.Mapped() && h.mapBits == 32);
    if (footer.attributes >= 0) alpha = footer.attributes == 3 || footer.attributes == 4;
    const bool premultiplied = footer.attributes == 4;
    std::vector<uint32_t> map;
    if (h.mapType == 1) {
        std::vector<uint8_t> stored(h.MapBytes());
        if (!ReadAt(fd, kTgaHeaderBytes + uint64_t(h.idLength), stored.data(), stored.size())) return Refused();
        const int bytes = (h.mapBits + 7) / 8;
        map.resize(size_t(h.mapLength));
        for (size_t i = 0; i < map.size(); ++i) {
            uint8_t bgra[4];
            TgaColour(stored.data() + i * size_t(bytes), h.mapBits, true, bgra);
            map[i] = uint32_t(bgra[0]) | uint32_t(bgra[1]) << 8 | uint32_t(bgra[2]) << 16 | uint32_t(bgra[3]) << 24;
        }
    }
    // Only 32-bit and 16-bit colours (and grey with its alpha byte) have room for alpha.
    const int colourBits = h.Mapped() ? h.mapBits : h.depth;
    if (h.Grey() ? h.depth != 16 : colourBits != 32 && colourBits != 16) alpha = false;

    BlockRows blocks(h.width, h.height, factor, alpha);
    if (!blocks.Valid()) return Refused();
    SequentialInput input(fd, start, *fileSize);
    TgaRunLength runs(input, h.BytesPerPixel());
    std::vector<uint8_t> stored(size_t(h.width) * size_t(h.BytesPerPixel())), row(size_t(h.width) * 4);
    for (int r = 0; r < h.height; ++r) {
        const bool read = h.RunLength() ? runs.Row(stored.data(), h.width) : input.Read(stored.data(), stored.size());
        if (!read) return Refused();
        TgaRowToBgra(h, stored.data(), map, alpha, premultiplied, row.data());
        blocks.Add(h.topDown ? r : h.height - 1 - r, row.data());
    }
    if (runs.Overran()) return Refused();
    DecodedPicture picture;
    picture.image = blocks.Finish();
    picture.full = {h.width, h.height};
    picture.reduction = factor;
    picture.blockAverages = factor > 1;
    return Picture(std::move(picture));
}
