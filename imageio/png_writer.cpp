// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The PNG writer: colour type and depth from the parameters, the ancillary chunks, rows handed to
// libpng (colour rows as they are, B, G, R), progress and abort, and library errors brought back
// by longjmp and raised outside the library.
#include "imageio/png_writer.h"

#include "imageio/errors.h"
#include "imageio/quantizer.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

#include <png.h>

namespace {

// ---- Hooks ---------------------------------------------------------------------------------

struct PngWriteContext {
    TIOStream* stream;
    uint8_t* abortFlag;
};

// A stream that takes fewer bytes than offered has failed: the abort flag stops the row loop.
// Nothing may be thrown through the library.
void WriteHook(png_structp png, png_bytep data, size_t length) {
    auto* context = static_cast<PngWriteContext*>(png_get_io_ptr(png));
    WriteOrFlag(*context->stream, data, length, context->abortFlag);
}

void FlushHook(png_structp) {}

// Back to the guarded call that is running (its setjmp); the caller raises from there.
[[noreturn]] void ErrorHook(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Warnings (such as a background colour the depth cannot hold) change nothing we rely on.
void WarningHook(png_structp, png_const_charp) {}

// ---- Library objects -----------------------------------------------------------------------

// Owns the write and info structures.
struct PngWriteHandle {
    png_structp png = nullptr;
    png_infop info = nullptr;

    PngWriteHandle() = default;
    ~PngWriteHandle() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    }
    PngWriteHandle(const PngWriteHandle&) = delete;
    PngWriteHandle& operator=(const PngWriteHandle&) = delete;
};

// Everything the header step hands the library; plain data, so it may live in the guarded
// frame below.
struct PngHeader {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    int interlace;
    const png_color* palette;  // null: no PLTE
    int paletteCount;
    bool transparentEntry0;  // tRNS making palette entry 0 fully transparent
    png_uint_32 resolutionX;
    png_uint_32 resolutionY;
    int filter;  // -1 leaves the library's own choice
    bool hasBackground;
    png_color_16 background;
    int compressionLevel;
    png_text* texts;
    int textCount;
};

const png_byte kTransparent[1] = {0};

// The guarded steps. Each frame holds only C data: the error hook jumps back here, and a jump
// over a C++ destructor would be undefined behaviour. Each returns false after a library error.

bool TryWriteHeader(png_structp png, png_infop info, const PngHeader& h) noexcept {
    if (setjmp(png_jmpbuf(png))) return false;
    if (h.palette != nullptr) {
        png_set_PLTE(png, info, h.palette, h.paletteCount);
        if (h.transparentEntry0) png_set_tRNS(png, info, kTransparent, 1, nullptr);
    }
    png_set_IHDR(png, info, h.width, h.height, h.bitDepth, h.colorType, h.interlace, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_set_pHYs(png, info, h.resolutionX, h.resolutionY, PNG_RESOLUTION_METER);
    if (h.filter >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, h.filter);
    if (h.hasBackground) png_set_bKGD(png, info, &h.background);
    png_set_compression_level(png, h.compressionLevel);
    // An 8 KB window instead of zlib's 32 KB: it still reaches the rows just above in a
    // thumbnail, so it finds nearly every match the large one finds, and its tables stay in the
    // processor's fastest cache.
    png_set_compression_window_bits(png, 13);
    // Colour rows come as B, G, R (and A); the library swaps them while packing.
    png_set_bgr(png);
    png_set_text(png, info, h.texts, h.textCount);
    png_write_info(png, info);
    return true;
}

bool TryInterlaceHandling(png_structp png, int* passes) noexcept {
    if (setjmp(png_jmpbuf(png))) return false;
    *passes = png_set_interlace_handling(png);
    return true;
}

bool TryWriteRow(png_structp png, png_bytep row) noexcept {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_rows(png, &row, 1);
    return true;
}

bool TryWriteEnd(png_structp png, png_infop info) noexcept {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

[[noreturn]] void RaisePngError() { throw EInvalidGraphic(kPngErrorText); }

// ---- Working buffer ------------------------------------------------------------------------

// A working copy that must be in `format`; a conversion the buffer cannot do is a library
// failure.
std::unique_ptr<TIOBitmap> Checked(std::unique_ptr<TIOBitmap> copy, TIOPixelFormatId format) {
    if (copy->PixelFormat() != format) RaisePngError();
    return copy;
}

TIOColorBGR PixelAt(const uint8_t* bgrRow, int x) {
    const uint8_t* p = bgrRow + static_cast<size_t>(x) * 3;
    return TIOColorBGR{p[0], p[1], p[2]};
}

png_color ToPng(TIOColorBGR c) { return png_color{c.R, c.G, c.B}; }

// Index of a colour in the quantizer's map, kept inside the map.
int MapIndex(TIOQuantizer& quantizer, TIOColorBGR colour, int ncol) {
    return std::clamp(quantizer.MapColor(colour), 0, ncol - 1);
}

// The grey level of pixel x of a grey picture's row.
uint8_t GreyLevel(TIOBitmap& work, const uint8_t* row, int x) {
    switch (work.PixelFormat()) {
    case io24RGB: return row[static_cast<size_t>(x) * 3 + 2];
    case io8p: return work.PaletteColor(row[x]).R;
    default: return row[x];
    }
}

}  // namespace

uint32_t PngPixelsPerMetre(int dpi) {
    if (dpi <= 0) return 0;
    return static_cast<uint32_t>(std::llround(static_cast<double>(dpi) * 100.0 / 2.54));
}

TIOMask::TIOMask(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      bytes_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 255) {}

TIOMask TIOMask::FromAlphaChannel(TIOBitmap& alpha) {
    TIOMask mask(alpha.Width(), alpha.Height());
    for (int y = 0; y < mask.height_; ++y) {
        std::memcpy(mask.ScanLine(y), alpha.ScanLine(y), static_cast<size_t>(mask.width_));
    }
    mask.Full = alpha.Full();
    return mask;
}

int PngGreyBackground(const TPngPlan& plan, TIOColorBGR background) {
    if (plan.BitDepth == 1) return RoundedLuminance(background) >= 128 ? 1 : 0;
    return background.R * (plan.BitDepth == 16 ? 257 : 1);
}

namespace {

// The colours behind the palette rows, and the quantizer that maps pixels to them.
struct PngColours {
    std::unique_ptr<TIOQuantizer> quantizer;
    std::vector<TIOColorBGR> map = std::vector<TIOColorBGR>(256);
    std::vector<png_color> palette;
};

PngColours MakeColours(const TPngPlan& plan, TIOBitmap& work, TIOColorBGR background) {
    PngColours colours;
    switch (plan.Rows) {
    case TPngRows::MaskedPalette:
        colours.quantizer = std::make_unique<TIOQuantizer>(work, colours.map.data(), plan.QuantizerColours);
        colours.palette.push_back(ToPng(background));
        for (int i = 0; i < 255; ++i) colours.palette.push_back(ToPng(colours.map[static_cast<size_t>(i)]));
        break;
    case TPngRows::Indices:
        // The picture's own palette, padded so that every index byte names an entry.
        for (int i = 0; i < std::min(work.PaletteCount(), 256); ++i)
            colours.map[static_cast<size_t>(i)] = work.PaletteColor(i);
        for (const TIOColorBGR& c : colours.map) colours.palette.push_back(ToPng(c));
        break;
    case TPngRows::Quantized:
        colours.quantizer = std::make_unique<TIOQuantizer>(work, colours.map.data(), plan.QuantizerColours);
        for (const TIOColorBGR& c : colours.map) colours.palette.push_back(ToPng(c));
        break;
    default: break;
    }
    colours.palette.resize(static_cast<size_t>(plan.PaletteEntries));
    return colours;
}

// bKGD. For colour output the 16-bit widening means only black fits an 8-bit image; the library
// then leaves the chunk out with a warning. A palette takes the entry holding the colour, and
// none when it has no such entry.
void SetBackground(PngHeader& header, const TPngPlan& plan, const PngColours& colours, TIOColorBGR bg) {
    header.hasBackground = true;
    switch (plan.Rows) {
    case TPngRows::MaskedPalette:
        header.background.index = 0;  // the entry that holds the background colour
        break;
    case TPngRows::Quantized: {
        const int index = colours.quantizer->MapColor(bg);
        header.hasBackground = index >= 0;
        header.background.index = static_cast<png_byte>(std::max(index, 0));
        break;
    }
    case TPngRows::Indices: {
        const auto found = std::find(colours.map.begin(), colours.map.end(), bg);
        header.hasBackground = found != colours.map.end();
        header.background.index = static_cast<png_byte>(found - colours.map.begin());
        break;
    }
    case TPngRows::Grey:
    case TPngRows::OneBit: header.background.gray = static_cast<png_uint_16>(PngGreyBackground(plan, bg)); break;
    default:
        header.background.red = static_cast<png_uint_16>(bg.R * 257);
        header.background.green = static_cast<png_uint_16>(bg.G * 257);
        header.background.blue = static_cast<png_uint_16>(bg.B * 257);
        break;
    }
}

int LibraryFilter(TPngFilter filter) {
    switch (filter) {
    case TPngFilter::None: return PNG_FILTER_NONE;
    case TPngFilter::Sub: return PNG_FILTER_SUB;
    case TPngFilter::Paeth: return PNG_FILTER_PAETH;
    case TPngFilter::LibraryChoice: break;
    }
    return -1;
}

// Text chunks, one per key/value pair, pointing into private copies of the strings.
struct PngTexts {
    std::vector<std::string> keys, values;
    std::vector<png_text> entries;
    explicit PngTexts(const TIOParamsVals& params) {
        const size_t count = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
        keys.assign(params.PngTextKeys.begin(), params.PngTextKeys.begin() + static_cast<std::ptrdiff_t>(count));
        values.assign(params.PngTextValues.begin(), params.PngTextValues.begin() + static_cast<std::ptrdiff_t>(count));
        entries.resize(count);
        for (size_t i = 0; i < count; ++i) {
            entries[i].compression = PNG_TEXT_COMPRESSION_NONE;
            entries[i].key = keys[i].data();
            entries[i].text = values[i].data();
            entries[i].text_length = values[i].size();
        }
    }
};

// Fills `rowBuffer` with row y as the plan wants it and returns the row to hand the library
// (the buffer's own row where it serves as it is).
png_bytep MakeRow(const TPngPlan& plan, TIOBitmap& work, const TIOMask* mask, PngColours& colours, int y,
                  std::vector<uint8_t>& rowBuffer) {
    uint8_t* in = work.ScanLine(y);
    const int width = work.Width();
    switch (plan.Rows) {
    case TPngRows::Bgr:
    case TPngRows::Indices:
    case TPngRows::OneBit: return in;
    case TPngRows::Bgra: {
        const uint8_t* alpha = mask->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            std::memcpy(&rowBuffer[static_cast<size_t>(x) * 4], in + static_cast<size_t>(x) * 3, 3);
            rowBuffer[static_cast<size_t>(x) * 4 + 3] = alpha[x];
        }
        break;
    }
    case TPngRows::MaskedPalette: {
        const uint8_t* alpha = mask->ScanLine(y);
        for (int x = 0; x < width; ++x) {
            rowBuffer[static_cast<size_t>(x)] =
                alpha[x] < 255
                    ? 0
                    : static_cast<uint8_t>(MapIndex(*colours.quantizer, PixelAt(in, x), plan.QuantizerColours) + 1);
        }
        break;
    }
    case TPngRows::Quantized:
        for (int x = 0; x < width; ++x) {
            rowBuffer[static_cast<size_t>(x)] =
                static_cast<uint8_t>(MapIndex(*colours.quantizer, PixelAt(in, x), plan.QuantizerColours));
        }
        break;
    case TPngRows::Grey:
        for (int x = 0; x < width; ++x) {
            const uint8_t level = GreyLevel(work, in, x);
            if (plan.BitDepth == 16) {
                // Big-endian samples; v x 257 spreads 0..255 over 0..65535.
                rowBuffer[static_cast<size_t>(x) * 2] = level;
                rowBuffer[static_cast<size_t>(x) * 2 + 1] = level;
            } else {
                rowBuffer[static_cast<size_t>(x)] = level;
            }
        }
        break;
    }
    return rowBuffer.data();
}

// The header chunks of the plan: size, colour type and depth, palette and transparency,
// resolution, filter, background, compression and texts.
PngHeader HeaderFor(const TPngPlan& plan, const PngColours& colours, PngTexts& texts, int width, int height,
                    const TIOParamsVals& params) {
    PngHeader header{};
    header.width = static_cast<png_uint_32>(width);
    header.height = static_cast<png_uint_32>(height);
    header.bitDepth = plan.BitDepth;
    header.colorType = plan.ColourType;
    header.interlace = plan.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
    if (!colours.palette.empty()) {
        header.palette = colours.palette.data();
        header.paletteCount = static_cast<int>(colours.palette.size());
    }
    header.transparentEntry0 = plan.TransparentEntry0;
    header.resolutionX = PngPixelsPerMetre(params.HorizontalDpi);
    header.resolutionY = PngPixelsPerMetre(params.VerticalDpi);
    header.filter = LibraryFilter(plan.Filter);
    SetBackground(header, plan, colours, params.PngBackgroundColor);
    header.compressionLevel = params.PngCompressionLevel;
    header.texts = texts.entries.empty() ? nullptr : texts.entries.data();
    header.textCount = static_cast<int>(texts.entries.size());
    return header;
}

// Every pass takes every row; the library picks the pixels of its pass. Progress is reported on
// every row, and the abort flag is looked at after each.
void WriteRows(png_structp png, const TPngPlan& plan, TIOBitmap& work, const TIOMask* mask, PngColours& colours,
               int passes, TIOProgressRecord& progress, const uint8_t* abortFlag) {
    const int width = work.Width(), height = work.Height();
    const int64_t totalRows = static_cast<int64_t>(height) * passes;
    progress.Scale = 100.0 / static_cast<double>(totalRows);
    progress.Counter = 0;
    std::vector<uint8_t> rowBuffer;
    if (plan.Rows == TPngRows::Bgra) {
        rowBuffer.resize(static_cast<size_t>(width) * 4);
    } else if (plan.Rows == TPngRows::MaskedPalette || plan.Rows == TPngRows::Quantized ||
               plan.Rows == TPngRows::Grey) {
        rowBuffer.resize(static_cast<size_t>(width) * (plan.BitDepth == 16 ? 2 : 1));
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y) {
            if (!TryWriteRow(png, MakeRow(plan, work, mask, colours, y, rowBuffer))) RaisePngError();
            ++progress.Counter;
            if (progress.Handler != nullptr) {
                // Exact integer percentage (see the JPEG writer): a call on every row.
                progress.Report(static_cast<int>(static_cast<int64_t>(progress.Counter) * 100 / totalRows));
            }
            if (*abortFlag != 0) return;
        }
    }
}

}  // namespace

void WritePngImage(TIOStream& stream, TIOBitmap& bitmap, TIOParamsVals& params, const TIOMask* mask,
                   TIOProgressRecord& progress) {
    uint8_t localAbort = 0;
    uint8_t* abortFlag = progress.AbortFlag != nullptr ? progress.AbortFlag : &localAbort;

    // Write and info structures, output through the stream.
    PngWriteHandle handle;
    handle.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorHook, WarningHook);
    if (handle.png == nullptr) RaisePngError();
    handle.info = png_create_info_struct(handle.png);
    if (handle.info == nullptr) RaisePngError();
    PngWriteContext context{&stream, abortFlag};
    png_set_write_fn(handle.png, &context, WriteHook, FlushHook);

    params.BitsPerSample = PngSampleBits(params.SamplesPerPixel, params.BitsPerSample);
    const int bits = params.BitsPerSample;
    const int width = bitmap.Width();
    const int height = bitmap.Height();
    const bool masked = mask != nullptr && !mask->Full;
    if (width == 0 || height == 0) {
        // The library refuses a zero dimension at the header; nothing has reached the stream.
        PngHeader refused{};
        refused.bitDepth = 8;
        refused.colorType = PNG_COLOR_TYPE_RGB;
        refused.compressionLevel = params.PngCompressionLevel;
        TryWriteHeader(handle.png, handle.info, refused);
        RaisePngError();
    }
    if (masked && (mask->Width() != width || mask->Height() != height)) RaisePngError();

    // The working buffer, then the plan that reads it.
    std::unique_ptr<TIOBitmap> copy;
    switch (PngWorkCopy(params.SamplesPerPixel, bits, bitmap.PixelFormat(), masked)) {
    case TPngWorkCopy::None: break;
    case TPngWorkCopy::OneBit: copy = Checked(OneBitCopy(bitmap), io1g); break;
    case TPngWorkCopy::Rgb24: copy = Checked(ConvertedCopy(bitmap, io24RGB), io24RGB); break;
    }
    TIOBitmap& work = copy ? *copy : bitmap;
    TPngFacts facts;
    facts.SamplesPerPixel = params.SamplesPerPixel;
    facts.Bits = bits;
    facts.WorkFormat = work.PixelFormat();
    facts.Masked = masked;
    // Only a single-sample picture that is not 1-bit and has no mask can become grey output.
    facts.Grey = params.SamplesPerPixel == 1 && facts.WorkFormat != io1g && !masked && IsGreyPicture(work);
    facts.Interlaced = params.PngInterlaced != 0;
    facts.Filter = params.PngFilter;
    const TPngPlan plan = PlanPng(facts);

    PngColours colours = MakeColours(plan, work, params.PngBackgroundColor);
    PngTexts texts(params);
    const PngHeader header = HeaderFor(plan, colours, texts, width, height, params);
    if (!TryWriteHeader(handle.png, handle.info, header)) RaisePngError();

    int passes = 1;
    if (!TryInterlaceHandling(handle.png, &passes)) RaisePngError();

    WriteRows(handle.png, plan, work, mask, colours, passes, progress, abortFlag);

    // IDAT flush and IEND, unless stopped.
    if (*abortFlag == 0 && !TryWriteEnd(handle.png, handle.info)) RaisePngError();
}

void WritePngWithMask(TIOStream& stream, TIOBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress) {
    if (bitmap.HasAlphaChannel()) {
        const TIOMask mask = TIOMask::FromAlphaChannel(bitmap.AlphaChannel());
        WritePngImage(stream, bitmap, params, &mask, progress);
    } else {
        WritePngImage(stream, bitmap, params, nullptr, progress);
    }
}
