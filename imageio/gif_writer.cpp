// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The GIF writer: header, global colour table, graphic control extension, one image descriptor,
// the encoder's LZW data, a comment extension and the trailer.
#include "imageio/gif_writer.h"

#include "imageio/byte_order.h"
#include "imageio/errors.h"
#include "imageio/gif_lzw.h"
#include "imageio/quantizer.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// One byte per pixel from the bits of an io1g picture, most significant bit first (1 = white).
std::vector<uint8_t> UnpackBits(TIOBitmap& picture) {
    const int width = picture.Width();
    const int height = picture.Height();
    std::vector<uint8_t> indices(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = picture.ScanLine(y);
        uint8_t* out = indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
    return indices;
}

// The table entry nearest `colour` among the first `count` (sum of absolute differences; the
// lowest index wins a tie).
int NearestEntry(const std::array<TIOColorBGR, 256>& table, int count, TIOColorBGR colour) {
    int best = 0;
    int bestDistance = 1000;
    for (int i = 0; i < count; ++i) {
        const TIOColorBGR& e = table[static_cast<size_t>(i)];
        const int distance = std::abs(e.R - colour.R) + std::abs(e.G - colour.G) + std::abs(e.B - colour.B);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// Everything the writer holds while it works; freed on every way out.
struct GifWork {
    std::unique_ptr<TIOBitmap> temporary;  // the working picture when the buffer passed in is not used as is
    TIOBitmap* working = nullptr;
    std::unique_ptr<TIOQuantizer> quantizer;
    std::vector<uint8_t> indices;
    std::array<TIOColorBGR, 256> table{};  // B, G, R as the quantizer fills it
};

// Index of an extra colour (background, transparent): the quantizer's answer for a 24-bit
// working picture (255 for a colour an exact map lacks), else the nearest table entry.
int ExtraColourIndex(GifWork& work, TIOPixelFormatId workingFormat, int colourCount, TIOColorBGR colour) {
    if (workingFormat == io24RGB && work.quantizer) return work.quantizer->MapColor(colour) & 0xFF;
    return NearestEntry(work.table, colourCount, colour);
}

// Comment text as sub-blocks of at most 255 bytes. A longer line continues in further
// sub-blocks and an empty line is left out: a zero length would end the extension early.
std::vector<uint8_t> CommentBlocks(const TStringList& lines) {
    std::vector<uint8_t> out;
    for (const std::string& line : lines) {
        for (size_t start = 0; start < line.size(); start += 255) {
            const size_t length = std::min<size_t>(255, line.size() - start);
            out.push_back(static_cast<uint8_t>(length));
            out.insert(out.end(), line.begin() + static_cast<std::ptrdiff_t>(start),
                       line.begin() + static_cast<std::ptrdiff_t>(start + length));
        }
    }
    return out;
}

}  // namespace

std::array<uint8_t, 13> GifScreenBytes(const std::string& version, int width, int height, int bits,
                                       int backgroundIndex) {
    std::array<uint8_t, 13> header{};
    for (size_t i = 0; i < 6 && i < version.size(); ++i) header[i] = static_cast<uint8_t>(version[i]);
    PutLE16(&header[6], static_cast<uint16_t>(width));                         // logical screen width
    PutLE16(&header[8], static_cast<uint16_t>(height));                        // logical screen height
    header[10] = static_cast<uint8_t>(0x80 | ((bits - 1) << 4) | (bits - 1));  // global table, resolution, size
    header[11] = static_cast<uint8_t>(backgroundIndex);                        // background colour index
    header[12] = 0;                                                            // pixel aspect ratio
    return header;
}

std::array<uint8_t, 8> GifGraphicControlBytes(int disposalMethod, int transparentFlag, int delayTime,
                                              int transparentIndex) {
    std::array<uint8_t, 8> control{};
    control[0] = 0x21;                                                        // extension introducer
    control[1] = 0xF9;                                                        // graphic control label
    control[2] = 4;                                                           // block size
    control[3] = static_cast<uint8_t>(disposalMethod * 4 | transparentFlag);  // packed fields
    PutLE16(&control[4], static_cast<uint16_t>(delayTime));                   // delay time
    control[6] = static_cast<uint8_t>(transparentIndex);                      // transparent index
    control[7] = 0;                                                           // block terminator
    return control;
}

std::array<uint8_t, 10> GifImageDescriptorBytes(int left, int top, int width, int height, int interlaced) {
    std::array<uint8_t, 10> descriptor{};
    descriptor[0] = 0x2C;                                    // image separator
    PutLE16(&descriptor[1], static_cast<uint16_t>(left));    // image left
    PutLE16(&descriptor[3], static_cast<uint16_t>(top));     // image top
    PutLE16(&descriptor[5], static_cast<uint16_t>(width));   // image width
    PutLE16(&descriptor[7], static_cast<uint16_t>(height));  // image height
    descriptor[9] = static_cast<uint8_t>(interlaced * 64);   // interlace flag, no local table
    return descriptor;
}

namespace {

// The working picture as the plan says.
void PrepareWorking(TIOBitmap& picture, const TGifPlan& plan, GifWork& work) {
    if (plan.Copy == TGifWorkCopy::OneBit) {
        work.temporary = OneBitCopy(picture);
    } else if (plan.Copy == TGifWorkCopy::Rgb24) {
        work.temporary = ConvertedCopy(picture, io24RGB);
    }
    work.working = work.temporary ? work.temporary.get() : &picture;
}

// The colour table and one index per pixel.
void PrepareIndices(TIOBitmap& picture, const TGifPlan& plan, GifWork& work, TIOPixelFormatId workingFormat) {
    const int width = picture.Width();
    const int height = picture.Height();
    TIOBitmap& working = *work.working;

    // One bit per pixel: black and white, whatever the picture's two colours were.
    if (plan.TableEntries == 2) {
        work.indices = UnpackBits(working);
        work.table[0] = TIOColorBGR{0, 0, 0};
        work.table[1] = TIOColorBGR{255, 255, 255};
        return;
    }
    // Through the quantizer.
    work.indices.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    work.quantizer = std::make_unique<TIOQuantizer>(working, work.table.data(), plan.ColourCount);
    TIOBitmap* alpha = plan.TransparentIndex >= 0 ? &picture.AlphaChannel() : nullptr;
    TIOColorBGR lastColour{};
    uint8_t lastIndex = 0;
    bool haveLast = false;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = working.ScanLine(y);
        const uint8_t* alphaRow = alpha ? alpha->ScanLine(y) : nullptr;
        uint8_t* out = work.indices.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            if (alphaRow && alphaRow[x] < 255) {
                out[x] = static_cast<uint8_t>(plan.TransparentIndex);
            } else if (workingFormat == io8p) {
                out[x] = row[x];
            } else {
                const uint8_t* p = row + static_cast<size_t>(x) * 3;
                const TIOColorBGR c{p[0], p[1], p[2]};
                // Neighbouring pixels often share a colour; the lookup is pure, so reuse it.
                if (!haveLast || !(c == lastColour)) {
                    lastColour = c;
                    lastIndex = static_cast<uint8_t>(work.quantizer->MapColor(c) & 0xFF);
                    haveLast = true;
                }
                out[x] = lastIndex;
            }
        }
    }
}

template <size_t N>
void WriteBytes(TIOStream& stream, const std::array<uint8_t, N>& bytes, TIOProgressRecord& progress) {
    progress.Write(stream, bytes.data(), bytes.size());
}

}  // namespace

void WriteGifImage(TIOStream& stream, TIOBitmap& picture, TIOParamsVals& params, TIOProgressRecord& progress) {
    // Nothing at all when an abort was asked for before the start.
    progress.Report(0);
    if (progress.Aborted()) return;

    const int bits = params.BitsPerSample;
    if (bits < 1 || bits > 8) throw EIOError("GIF output needs 1 to 8 bits per pixel");
    const int width = picture.Width();
    const int height = picture.Height();
    // The header holds the sides in 16 bits; a larger picture cannot be a GIF.
    if (width > 0xFFFF || height > 0xFFFF) throw EIOError("GIF pictures are limited to 65535 pixels a side");

    const TGifPlan plan = PlanGif(bits, picture.PixelFormat(), picture.HasAlphaChannel());
    GifWork work;
    PrepareWorking(picture, plan, work);
    const TIOPixelFormatId workingFormat = work.working->PixelFormat();
    if (plan.TransparentIndex >= 0) params.GifTransparent = 1;
    PrepareIndices(picture, plan, work, workingFormat);

    // Nothing is written when an abort came in while the picture was being prepared.
    progress.Report(30);
    if (progress.Aborted()) return;

    const int backgroundIndex = ExtraColourIndex(work, workingFormat, plan.ColourCount, params.GifBackgroundColor);
    WriteBytes(stream, GifScreenBytes(params.GifVersion, width, height, bits, backgroundIndex), progress);

    // Global colour table in file order (red, green, blue).
    std::vector<uint8_t> table(static_cast<size_t>(plan.TableEntries) * 3);
    for (size_t i = 0; i < static_cast<size_t>(plan.TableEntries); ++i) {
        table[i * 3] = work.table[i].R;
        table[i * 3 + 1] = work.table[i].G;
        table[i * 3 + 2] = work.table[i].B;
    }
    progress.Write(stream, table.data(), table.size());

    const int transparentIndex = plan.TransparentIndex >= 0 ? plan.TransparentIndex
                                                            : ExtraColourIndex(work, workingFormat, plan.ColourCount,
                                                                               params.GifTransparentColor);
    WriteBytes(
        stream,
        GifGraphicControlBytes(params.GifDisposalMethod, params.GifTransparent, params.GifDelayTime, transparentIndex),
        progress);
    WriteBytes(stream,
               GifImageDescriptorBytes(params.GifImageLeft, params.GifImageTop, width, height, params.GifInterlaced),
               progress);

    // The image data, unless an abort came in meanwhile or there is no encoder.
    progress.Report(70);
    if (progress.Aborted()) return;
    const TIOGifLzwEncoder encoder = params.GifLzwEncoder ? params.GifLzwEncoder : DefaultGifLzwEncoder;
    if (!encoder) {
        progress.Stop("no GIF LZW encoder");
        return;
    }
    encoder(stream, height, width, params.GifInterlaced != 0, work.indices.data(), bits);

    // The working data goes before the last few bytes.
    work = GifWork{};

    // Comment extension, always present, then the trailer.
    const std::array<uint8_t, 2> comment{0x21, 0xFE};  // extension introducer, comment label
    WriteBytes(stream, comment, progress);
    const std::vector<uint8_t> blocks = CommentBlocks(params.GifComments);
    if (!blocks.empty()) progress.Write(stream, blocks.data(), blocks.size());
    const std::array<uint8_t, 2> end{0, 0x3B};  // block terminator, trailer
    WriteBytes(stream, end, progress);
    progress.Report(100);
}
