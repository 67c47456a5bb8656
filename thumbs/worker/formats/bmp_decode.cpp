// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Windows and OS/2 bitmaps: every header version, palettes of 1 to 8 bits, 16 to 32-bit
// pixels with channel masks of any width, and run-length pictures of 4 and 8 bits. Rows are
// read one at a time and averaged into blocks; a JPEG or PNG payload goes to its own decoder.
#include "thumbs/worker/formats/bmp_decode.h"

#include "thumbs/worker/formats/byte_order.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/pixels/raster_rows.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr size_t kFileHeaderBytes = 14;
// The longest info header and the 16 bytes of masks that may follow a 40-byte one.
constexpr size_t kHeadBytes = kFileHeaderBytes + 124 + 16;
// A run-length picture may leave most of itself blank with one escape, so its data does not
// bound its size; above this many pixels, it must have data enough to cover them with runs.
constexpr uint64_t kBlankRunLengthPixels = uint64_t{1} << 24;

enum class Coding { Rgb, Rle8, Rle4, Masks, Jpeg, Png };

// One channel's bits within a pixel, and their values scaled to 0..255.
struct ChannelMask {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;            // the largest value the mask holds
    std::vector<uint8_t> table;  // levels of every value, for masks of up to 16 bits

    // A mask whose bits are contiguous; empty ones name no channel.
    bool Set(uint32_t m) {
        mask = m;
        if (m == 0) return true;
        shift = std::countr_zero(m);
        max = m >> shift;
        if ((max & (max + 1)) != 0) return false;
        if (max <= 0xFFFF) {
            table.resize(size_t(max) + 1);
            for (uint32_t v = 0; v <= max; ++v) table[v] = Scale(v);
        }
        return true;
    }

    // round(v * 255 / max): replicating or shifting bits is exact only for some widths.
    uint8_t Scale(uint32_t v) const { return uint8_t((uint64_t{v} * 255 + max / 2) / max); }

    uint8_t Level(uint32_t pixel) const {
        const uint32_t v = (pixel & mask) >> shift;
        return table.empty() ? Scale(v) : table[v];
    }
};

struct BmpHeader {
    uint32_t infoSize = 0;
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bits = 0;
    Coding coding = Coding::Rgb;
    std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
    bool maskedAlpha = false;         // an alpha mask that counts (with bit fields)
    uint64_t paletteAt = 0;
    int paletteEntryBytes = 4;
    uint32_t paletteCount = 0;
    uint64_t pixelsAt = 0;

    uint64_t Stride() const { return (uint64_t(width) * uint64_t(bits) + 31) / 32 * 4; }
    // The bytes of a row without its padding, all the last row needs to have.
    uint64_t RowBytes() const { return (uint64_t(width) * uint64_t(bits) + 7) / 8; }
};

// The compression field's meaning: OS/2 2.x numbers its own codings 3 (modified Huffman) and 4
// (24-bit run-length) where Windows has bit fields and JPEG; neither is read here.
std::optional<Coding> CodingOf(uint32_t compression, bool os2) {
    switch (compression) {
    case 0: return Coding::Rgb;
    case 1: return Coding::Rle8;
    case 2: return Coding::Rle4;
    case 3: return os2 ? std::nullopt : std::optional(Coding::Masks);
    case 4: return os2 ? std::nullopt : std::optional(Coding::Jpeg);
    case 5: return os2 ? std::nullopt : std::optional(Coding::Png);
    case 6: return os2 ? std::nullopt : std::optional(Coding::Masks);  // with an alpha mask after the colours'
    default: return std::nullopt;
    }
}

// The headers' fields, checked against each other and the file's size. `head` holds the file's
// first bytes, zeros past its end, so fields a short header lacks read as zero.
std::optional<BmpHeader> ParseBmpHeader(const uint8_t* head, uint64_t fileSize) {
    BmpHeader h;
    const uint8_t* info = head + kFileHeaderBytes;
    h.infoSize = LE32(info);
    if (!IsBmpInfoHeaderSize(h.infoSize) || kFileHeaderBytes + h.infoSize > fileSize) return std::nullopt;
    // Fields past the header's own size are not its own: zero, as a shortened OS/2 header means.
    uint8_t fields[128] = {};
    std::memcpy(fields, info, h.infoSize);
    const bool core = h.infoSize == 12;
    const bool windows = h.infoSize == 40 || h.infoSize == 52 || h.infoSize == 56 || h.infoSize >= 108;
    int64_t height = 0;
    if (core) {
        h.width = LE16(fields + 4);
        height = LE16(fields + 6);
        h.bits = LE16(fields + 10);
    } else {
        h.width = static_cast<int32_t>(LE32(fields + 4));
        height = static_cast<int32_t>(LE32(fields + 8));
        h.bits = LE16(fields + 14);
    }
    if (h.width < 1 || height == 0 || height == INT32_MIN) return std::nullopt;
    h.topDown = height < 0;
    h.height = static_cast<int>(height < 0 ? -height : height);
    const std::optional<Coding> coding = CodingOf(core ? 0 : LE32(fields + 16), !windows);
    if (!coding) return std::nullopt;
    h.coding = *coding;
    // An embedded JPEG or PNG has depth and colours of its own.
    if (h.coding == Coding::Jpeg || h.coding == Coding::Png) {
        h.pixelsAt = LE32(head + 10);
        if (h.pixelsAt < kFileHeaderBytes + h.infoSize || h.pixelsAt >= fileSize) return std::nullopt;
        return h;
    }
    if (h.bits != 1 && h.bits != 2 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
        return std::nullopt;
    uint64_t afterMasks = kFileHeaderBytes + h.infoSize;
    if (h.coding == Coding::Masks) {
        // A 40-byte header is followed by the masks; longer ones hold them.
        const bool alphaMask = LE32(fields + 16) == 6 || h.infoSize >= 56;
        const uint8_t* at = fields + 40;
        if (h.infoSize == 40) {
            at = head + afterMasks;
            afterMasks += alphaMask ? 16 : 12;
            if (afterMasks > fileSize) return std::nullopt;
        }
        for (int c = 0; c < (alphaMask ? 4 : 3); ++c) h.masks[size_t(c)] = LE32(at + 4 * c);
        h.maskedAlpha = h.masks[3] != 0;
        if (h.bits != 16 && h.bits != 32) return std::nullopt;
    } else if (h.bits == 16) {
        h.masks = {0x7C00, 0x03E0, 0x001F, 0};
    } else if (h.bits == 32) {
        h.masks = {0xFF0000, 0xFF00, 0xFF, 0};  // the fourth byte is looked at before decoding
    }
    if (h.bits == 16 || h.bits == 32) {
        // Every colour has bits of its own, within the pixel.
        uint32_t seen = 0;
        for (int c = 0; c < 4; ++c) {
            const uint32_t m = h.masks[size_t(c)];
            if ((m == 0 && c < 3) || (m & seen) || (h.bits == 16 && m > 0xFFFF)) return std::nullopt;
            seen |= m;
        }
    }
    if ((h.coding == Coding::Rle8 && h.bits != 8) || (h.coding == Coding::Rle4 && h.bits != 4)) return std::nullopt;

    h.paletteAt = afterMasks;
    h.paletteEntryBytes = core ? 3 : 4;
    const uint64_t declared = h.pixelsAt = LE32(head + 10);
    if (h.bits <= 8) {
        const uint32_t full = 1u << h.bits;
        const uint32_t used = core ? 0 : LE32(fields + 32);
        h.paletteCount = used == 0 || used > full ? full : used;
        // OS/2 2.x entries have four bytes, yet some writers give them the core header's three:
        // a gap before the pixels that fits three-byte entries exactly tells.
        if (!core && !windows && declared > h.paletteAt && declared - h.paletteAt == uint64_t(h.paletteCount) * 3)
            h.paletteEntryBytes = 3;
        // A palette that runs into the pixels is shorter than the header says: some writers
        // count the colours a depth allows, not those they wrote.
        if (declared > h.paletteAt) {
            const uint64_t room = (declared - h.paletteAt) / uint64_t(h.paletteEntryBytes);
            h.paletteCount = uint32_t(std::min<uint64_t>(h.paletteCount, room));
        }
        if (h.paletteCount == 0 || h.paletteAt + uint64_t(h.paletteCount) * uint64_t(h.paletteEntryBytes) > fileSize)
            return std::nullopt;
    }
    // Some writers leave the pixels' offset at zero: they follow the palette.
    if (declared == 0) h.pixelsAt = h.paletteAt + uint64_t(h.paletteCount) * uint64_t(h.paletteEntryBytes);
    if (h.pixelsAt < afterMasks || h.pixelsAt >= fileSize) return std::nullopt;
    return h;
}

// The palette as B, G, R, A words; indices past its end take its first colour.
std::optional<std::array<uint32_t, 256>> ReadPalette(int fd, const BmpHeader& h) {
    std::array<uint32_t, 256> palette{};
    if (h.bits > 8) return palette;
    std::vector<uint8_t> stored(size_t(h.paletteCount) * size_t(h.paletteEntryBytes));
    if (!ReadAt(fd, h.paletteAt, stored.data(), stored.size())) return std::nullopt;
    for (uint32_t i = 0; i < h.paletteCount; ++i) {
        const uint8_t* c = stored.data() + size_t(i) * size_t(h.paletteEntryBytes);
        palette[i] = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | 0xFF000000u;
    }
    std::fill(palette.begin() + h.paletteCount, palette.end(), palette[0]);
    return palette;
}

void PutWord(uint8_t* out, uint32_t bgra) {
    out[0] = uint8_t(bgra);
    out[1] = uint8_t(bgra >> 8);
    out[2] = uint8_t(bgra >> 16);
    out[3] = uint8_t(bgra >> 24);
}

// Palette indices of 1, 2, 4 or 8 bits, the leftmost pixel in each byte's high bits.
void IndexedRowToBgra(const uint8_t* in, int width, int bits, const std::array<uint32_t, 256>& palette, uint8_t* out) {
    const int perByte = 8 / bits;
    const int valueMask = (1 << bits) - 1;
    for (int x = 0; x < width; ++x) {
        const int shift = 8 - bits * (x % perByte + 1);
        PutWord(out + size_t(x) * 4, palette[size_t(in[x / perByte] >> shift & valueMask)]);
    }
}

// Pixels of 16, 24 or 32 bits: 24 as B, G, R bytes, the others as little-endian words cut by
// the masks.
void DirectRowToBgra(const uint8_t* in, int width, int bits, const std::array<ChannelMask, 4>& channels, bool alpha,
                     uint8_t* out) {
    for (int x = 0; x < width; ++x, out += 4) {
        if (bits == 24) {
            std::memcpy(out, in + size_t(x) * 3, 3);
            out[3] = 255;
            continue;
        }
        const uint32_t v = bits == 16 ? LE16(in + size_t(x) * 2) : LE32(in + size_t(x) * 4);
        out[0] = channels[2].Level(v);
        out[1] = channels[1].Level(v);
        out[2] = channels[0].Level(v);
        out[3] = alpha ? channels[3].Level(v) : 255;
    }
}

// Run-length pictures, rows in stored order: two-byte commands, a count and a palette index
// (for 4 bits, two indices taking turns), or a zero and an escape: 0 ends the row, 1 the picture,
// 2 moves right and on by the next two bytes, more is that many indices as they are, padded to
// an even length. Pixels no command sets keep the first palette entry. Runs past the row's end
// are cut there.
class BmpRunLength {
public:
    BmpRunLength(SequentialInput& input, int width, int height, bool four)
        : input_(input), width_(width), height_(height), four_(four) {}

    // Indices of the next stored row, `width` of them; false when the data ends before the
    // picture does.
    bool Row(uint8_t* indices) {
        std::fill(indices, indices + width_, uint8_t{0});
        const int row = rows_++;
        if (row < at_) return true;  // passed by an escape
        while (at_ == row) {
            uint8_t command[2];
            if (!input_.Read(command, 2)) return false;
            if (command[0] > 0) {
                Put(indices, command[0], command[1], command[1]);
                continue;
            }
            switch (command[1]) {
            case 0:
                ++at_;
                x_ = 0;
                break;
            case 1: at_ = height_; break;
            case 2: {
                uint8_t delta[2];
                if (!input_.Read(delta, 2)) return false;
                Advance(delta[0]);
                at_ = std::min(at_ + delta[1], height_);
                break;
            }
            default: {
                const int count = command[1];
                const size_t bytes = four_ ? size_t(count + 1) / 2 : size_t(count);
                uint8_t literal[256];
                if (!input_.Read(literal, bytes + (bytes & 1))) return false;
                for (int i = 0; i < count; ++i) {
                    const int value = four_ ? (i & 1 ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i];
                    Set(indices, x_ + i, value);
                }
                Advance(count);
                break;
            }
            }
        }
        return true;
    }

private:
    void Put(uint8_t* indices, int count, int first, int second) {
        for (int i = 0; i < count; ++i) {
            Set(indices, x_ + i, four_ ? (i & 1 ? second & 15 : first >> 4) : first);
        }
        Advance(count);
    }

    // Columns past the row's end are all alike, and x_ stays far from overflowing.
    void Advance(int count) { x_ = std::min(x_ + count, width_); }

    void Set(uint8_t* indices, int x, int value) const {
        if (x < width_) indices[x] = uint8_t(value);
    }

    SequentialInput& input_;
    int width_;
    int height_;
    bool four_;
    int rows_ = 0;  // rows handed out
    int at_ = 0;    // the stored row the commands are at
    int x_ = 0;     // the column they are at
};

// Whether any pixel of a 32-bit picture without masks has a non-zero fourth byte: writers that
// knew no alpha leave it zero, which would otherwise make the picture vanish.
std::optional<bool> AnyFourthByte(int fd, const BmpHeader& h, uint64_t fileSize) {
    SequentialInput input(fd, h.pixelsAt, fileSize);
    std::vector<uint8_t> row(h.Stride());
    for (int r = 0; r < h.height; ++r) {
        const size_t length = r + 1 < h.height ? row.size() : size_t(h.RowBytes());
        if (!input.Read(row.data(), length)) return std::nullopt;
        for (int x = 0; x < h.width; ++x) {
            if (row[size_t(x) * 4 + 3] != 0) return true;
        }
    }
    return false;
}

// A JPEG or PNG stored whole as the pixels, handed to the decoder of its own format; only those
// two, so a bitmap can never nest another bitmap.
DecodeOutcome DecodePayload(int fd, const BmpHeader& h, uint64_t fileSize, int side, const WorkerLimits& limits) {
    const uint64_t length = fileSize - h.pixelsAt;
    if (length < 8 || !AdmitMemory(limits, length)) return Refused();
    QByteArray payload(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (!ReadAt(fd, h.pixelsAt, payload.data(), size_t(length))) return Refused();
    const bool signature =
        h.coding == Coding::Jpeg ? payload.startsWith("\xFF\xD8\xFF") : payload.startsWith("\x89PNG\r\n\x1A\n");
    if (!signature) return Refused();
    return DecodeEmbeddedImage(payload, side, limits);
}

// Row buffers, the masks' tables, the input's chunk, the blocks, and the thumbnail with its
// finished copies.
uint64_t BmpDecodeBytes(const BmpHeader& h, int factor, int side) {
    const PictureSize target = FitWithin(h.width, h.height, side);
    return h.Stride() + uint64_t(h.width) * 5 + 4 * 65536 + SequentialInput::kChunk +
           BlockRows::Bytes(h.width, h.height, factor) + PictureBytes(target.width, target.height) * 3;
}

}  // namespace

DecodeOutcome DecodeBmp(int fd, int side, const WorkerLimits& limits) {
    const std::optional<uint64_t> fileSize = FileSize(fd);
    if (!fileSize) return Refused();
    uint8_t head[kHeadBytes] = {};
    if (ReadUpTo(fd, 0, head, sizeof head) < 0) return Refused();
    const std::optional<BmpHeader> parsed = ParseBmpHeader(head, *fileSize);
    if (!parsed) return Refused();
    const BmpHeader& h = *parsed;
    if (h.coding == Coding::Jpeg || h.coding == Coding::Png) return DecodePayload(fd, h, *fileSize, side, limits);

    const uint64_t data = *fileSize - h.pixelsAt;
    const uint64_t pixels = uint64_t(h.width) * uint64_t(h.height);
    const bool runLength = h.coding == Coding::Rle8 || h.coding == Coding::Rle4;
    if (runLength) {
        // Each two bytes of a run cover at most 255 pixels.
        if (pixels > kBlankRunLengthPixels && pixels / 255 > data / 2) return Refused();
    } else if (h.RowBytes() > data || (h.height > 1 && h.Stride() > (data - h.RowBytes()) / uint64_t(h.height - 1))) {
        return Refused();  // the last row's padding aside, every pixel must be in the file
    }

    const int factor = BlockShrinkFactor(h.width, h.height, side);
    if (!AdmitMemory(limits, BmpDecodeBytes(h, factor, side))) return Refused();
    const std::optional<std::array<uint32_t, 256>> palette = ReadPalette(fd, h);
    if (!palette) return Refused();
    std::array<ChannelMask, 4> channels;
    for (size_t c = 0; c < 4; ++c) {
        if (!channels[c].Set(h.masks[c])) return Refused();
    }
    bool alpha = h.maskedAlpha;
    if (h.bits == 32 && h.coding == Coding::Rgb) {
        const std::optional<bool> any = AnyFourthByte(fd, h, *fileSize);
        if (!any) return Refused();
        if (*any && !channels[3].Set(0xFF000000u)) return Refused();
        alpha = *any;
    }

    BlockRows blocks(h.width, h.height, factor, alpha);
    if (!blocks.Valid()) return Refused();
    SequentialInput input(fd, h.pixelsAt, *fileSize);
    BmpRunLength runs(input, h.width, h.height, h.coding == Coding::Rle4);
    std::vector<uint8_t> stored(runLength ? size_t(h.width) : size_t(h.Stride())), row(size_t(h.width) * 4);
    for (int r = 0; r < h.height; ++r) {
        if (runLength) {
            if (!runs.Row(stored.data())) return Refused();
            for (int x = 0; x < h.width; ++x) PutWord(row.data() + size_t(x) * 4, (*palette)[stored[size_t(x)]]);
        } else {
            const size_t length = r + 1 < h.height ? stored.size() : size_t(h.RowBytes());
            if (!input.Read(stored.data(), length)) return Refused();
            if (h.bits <= 8)
                IndexedRowToBgra(stored.data(), h.width, h.bits, *palette, row.data());
            else
                DirectRowToBgra(stored.data(), h.width, h.bits, channels, alpha, row.data());
        }
        blocks.Add(h.topDown ? r : h.height - 1 - r, row.data());
    }
    DecodedPicture picture;
    picture.image = blocks.Finish();
    picture.full = {h.width, h.height};
    picture.reduction = factor;
    picture.blockAverages = factor > 1;
    return Picture(std::move(picture));
}
