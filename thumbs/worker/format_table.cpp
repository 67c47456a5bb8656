// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The worker's formats. Compiled twice: into the worker, which finds module decoders in their
// modules by name, and (with PICTOLITH_DECODERS_LINKED) into the programs that link every decoder
// in. Either way each decoder is checked here against the one Decoder signature.
#include "thumbs/worker/format_table.h"

#include "thumbs/worker/formats/bmp_decode.h"
#include "thumbs/worker/formats/book_decode.h"
#include "thumbs/worker/formats/book_sniff.h"
#include "thumbs/worker/formats/heif_decode.h"
#include "thumbs/worker/formats/ico_decode.h"
#include "thumbs/worker/formats/jpeg_decode.h"
#include "thumbs/worker/formats/jxl_decode.h"
#include "thumbs/worker/formats/media_decode.h"
#include "thumbs/worker/formats/media_sniff.h"
#include "thumbs/worker/formats/pdf_decode.h"
#include "thumbs/worker/formats/photo_sniff.h"
#include "thumbs/worker/formats/png_decode.h"
#include "thumbs/worker/formats/psd_decode.h"
#include "thumbs/worker/formats/qt_raster_decode.h"
#include "thumbs/worker/formats/raw_decode.h"
#include "thumbs/worker/formats/svg_decode.h"
#include "thumbs/worker/formats/tga_decode.h"
#include "thumbs/worker/formats/tiff_decode.h"

#include <type_traits>

namespace {

// The C name of a module's decoder, once its declaration has the Decoder signature. The worker
// never takes the function's address (it is not linked in); the name cannot drift from the
// declaration the module's definition is compiled against.
template <typename Function>
constexpr const char* DecoderName(const char* name) {
    static_assert(std::is_same_v<Function, DecodeOutcome (*)(int, int, const WorkerLimits&)>,
                  "a module decoder has the Decoder signature");
    return name;
}

#ifdef PICTOLITH_DECODERS_LINKED
#define IN_MODULE(file, function) \
    ModuleDecoder { file, DecoderName<decltype(&function)>(#function), &function }
#else
#define IN_MODULE(file, function) \
    ModuleDecoder { file, DecoderName<decltype(&function)>(#function), nullptr }
#endif

const Format kFormats[] = {
    {.id = SniffedFormat::Jpeg, .name = "JPEG", .sniff = IsJpeg, .decode = DecodeJpegFile, .mimeTypes = "image/jpeg"},
    {.id = SniffedFormat::Png, .name = "PNG", .sniff = IsPng, .decode = DecodePngFile, .mimeTypes = "image/png"},
    {.id = SniffedFormat::Gif, .name = "GIF", .sniff = IsGif, .decode = DecodeGifWithQt, .mimeTypes = "image/gif"},
    {.id = SniffedFormat::Bmp, .name = "BMP", .sniff = IsBmp, .decode = DecodeBmp, .mimeTypes = "image/bmp"},
    {.id = SniffedFormat::WebP, .name = "WebP", .sniff = IsWebP, .decode = DecodeWebPWithQt, .mimeTypes = "image/webp"},
    // Many camera files are TIFF structures: the maker's marks decide before the TIFF reader.
    {.id = SniffedFormat::CameraRaw,
     .name = "camera RAW",
     .sniff = LooksLikeCameraRaw,
     .module = IN_MODULE("raw.so", DecodeCameraRaw),
     .mimeTypes = "image/x-canon-cr2 image/x-canon-cr3 image/x-nikon-nef image/x-sony-arw image/x-adobe-dng "
                  "image/x-olympus-orf image/x-panasonic-rw2 image/x-fuji-raf image/x-pentax-pef"},
    // Samples libtiff cannot turn into colours go to Qt's reader, which knows a few more.
    {.id = SniffedFormat::Tiff,
     .name = "TIFF",
     .sniff = IsTiff,
     .module = IN_MODULE("tiff.so", DecodeTiff),
     .fallback = DecodeTiffWithQt,
     .mimeTypes = "image/tiff"},
    {.id = SniffedFormat::Heif,
     .name = "HEIF, HEIC, AVIF",
     .sniff = LooksLikeHeif,
     .module = IN_MODULE("heif.so", DecodeHeif),
     .mimeTypes = "image/heif image/avif"},
    {.id = SniffedFormat::Jxl,
     .name = "JPEG XL",
     .sniff = LooksLikeJxl,
     .module = IN_MODULE("jxl.so", DecodeJxl),
     .mimeTypes = "image/jxl"},
    {.id = SniffedFormat::Psd,
     .name = "PSD, PSB",
     .sniff = LooksLikePsd,
     .decode = DecodePsd,
     .mimeTypes = "image/vnd.adobe.photoshop"},
    {.id = SniffedFormat::Icon,
     .name = "ICO, CUR",
     .sniff = LooksLikeIcon,
     .decode = DecodeIcon,
     .mimeTypes = "image/vnd.microsoft.icon image/x-win-bitmap"},
    {.id = SniffedFormat::Media,
     .name = "videos",
     .sniff = LooksLikeMedia,
     .module = IN_MODULE("media.so", DecodeMedia),
     .container = true,
     .mimeTypes = "video/mp4 video/x-matroska video/webm video/x-msvideo video/quicktime video/mp2t video/mpeg "
                  "video/ogg video/x-flv video/x-ms-wmv audio/mpeg audio/flac audio/mp4 audio/x-vorbis+ogg "
                  "audio/x-opus+ogg"},
    {.id = SniffedFormat::Pdf,
     .name = "PDF",
     .sniff = IsPdf,
     .module = IN_MODULE("pdf.so", DecodePdf),
     .container = true,
     .drawsText = true,
     .mimeTypes = "application/pdf"},
    {.id = SniffedFormat::Archive,
     .name = "EPUB",
     .sniff = LooksLikeArchive,
     .module = IN_MODULE("book.so", DecodeArchive),
     .container = true,
     .mimeTypes = "application/epub+zip application/vnd.comicbook+zip application/x-cb7 application/x-cbt "
                  "application/vnd.comicbook-rar application/vnd.oasis.opendocument.text "
                  "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    // Any gzip stream is looked into: it is ours when it inflates to an SVG document.
    {.id = SniffedFormat::SvgGzip,
     .name = "SVG, SVGZ",
     .sniff = IsGzip,
     .confirm = GzipHoldsSvg,
     .decode = DecodeSvgGzip,
     .drawsText = true,
     .mimeTypes = "image/svg+xml-compressed"},
    {.id = SniffedFormat::FictionBook,
     .name = "FictionBook 2",
     .sniff = LooksLikeFictionBook,
     .module = IN_MODULE("book.so", DecodeFictionBook),
     .container = true,
     .mimeTypes = "application/x-fictionbook+xml"},
    {.id = SniffedFormat::Svg,
     .name = "SVG, SVGZ",
     .sniff = LooksLikeSvg,
     .decode = DecodeSvg,
     .drawsText = true,
     .mimeTypes = "image/svg+xml"},
    // TGA has no mark at its start: only a header that holds together, tried last.
    {.id = SniffedFormat::Tga, .name = "TGA", .sniff = LooksLikeTga, .decode = DecodeTga, .mimeTypes = "image/x-tga"},
};

}  // namespace

std::span<const Format> Formats() { return kFormats; }
