// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The libjpeg-turbo decoding path: error trap, source, scale choice, markers, colour. CMYK and
// YCCK pictures go through their embedded ICC profile with lcms2.
#include "thumbs/worker/formats/jpeg_decode.h"

#include "thumbs/worker/formats/exif_orientation.h"
#include "thumbs/worker/pixels/memory_estimate.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/pixels/raster_rows.h"
#include "thumbs/worker/formats/stdio_input.h"

#include <QColorSpace>
#include <QtGlobal>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <lcms2.h>

namespace {

struct ErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
    int maxScans;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1); }

// Corrupt-data warnings are expected from hostile files; nobody reads them.
void Quiet(j_common_ptr, int) {}

// A JPEG with thousands of tiny scans costs minutes of CPU for a few bytes of input.
void CountScans(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > trap->maxScans)
        JumpBack(cinfo);
}

// Owns the decompress struct with its trap and progress hook; jpeg_destroy_decompress is safe
// after an error.
struct JpegSession {
    jpeg_decompress_struct cinfo{};
    ErrorTrap trap{};
    jpeg_progress_mgr progress{};
    StdioInput file;

    JpegSession(int maxScans, uint64_t memoryAllowed) {
        cinfo.err = jpeg_std_error(&trap.manager);
        trap.manager.error_exit = JumpBack;
        trap.manager.emit_message = Quiet;
        trap.maxScans = maxScans;
        jpeg_create_decompress(&cinfo);
        // Above this the memory manager asks for backing store, which this build lacks, and
        // fails cleanly: a progressive image keeps all its coefficients at full size. Raised to
        // what the decode was granted once the header tells what it needs.
        cinfo.mem->max_memory_to_use = static_cast<long>(memoryAllowed);
        progress.progress_monitor = CountScans;
        cinfo.progress = &progress;
    }
    ~JpegSession() { jpeg_destroy_decompress(&cinfo); }
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
};

// Each of these holds only C data in its frame: the error hook jumps back to its setjmp, and a
// jump that skipped a destructor would be undefined behaviour.
bool TryReadHeader(JpegSession& s) noexcept {
    if (setjmp(s.trap.jump)) return false;
    jpeg_stdio_src(&s.cinfo, s.file.get());
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);  // EXIF
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC profile chunks
    return jpeg_read_header(&s.cinfo, TRUE) == JPEG_HEADER_OK;
}

bool TryStart(JpegSession& s, int num, J_COLOR_SPACE outSpace) noexcept {
    if (setjmp(s.trap.jump)) return false;
    s.cinfo.scale_num = static_cast<unsigned>(num);
    s.cinfo.scale_denom = 8;
    s.cinfo.out_color_space = outSpace;
    s.cinfo.dct_method = JDCT_ISLOW;
    s.cinfo.do_fancy_upsampling = TRUE;
    jpeg_calc_output_dimensions(&s.cinfo);
    return true;
}

// Zigzag position of each coefficient in natural (row-major) order: progressive scans and
// coef_bits number coefficients in zigzag order.
constexpr int kZigzagOf[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
                               41, 43, 9,  11, 18, 24, 31, 40, 44, 53, 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38,
                               46, 51, 55, 60, 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

// The edge of the pixel block a component's scaled inverse DCT makes from each 8 x 8 block; a
// subsampled colour component may get a larger one than the scale's num so that its upsampling
// stays simple.
int ScaledBlockEdge(const jpeg_component_info& component) {
#if JPEG_LIB_VERSION >= 70
    return std::max(component.DCT_h_scaled_size, component.DCT_v_scaled_size);
#else
    return component.DCT_scaled_size;
#endif
}

// Whether libjpeg-turbo's inverse DCT making n x n pixels reads coefficient rows (and columns)
// numbered `index`: the 1 x 1 one only the DC term; the 2 x 2 and 4 x 4 ones skip only some even
// frequencies and read the odd ones up to 7; the others the first n.
constexpr bool ScaledDctReads(int n, int index) {
    switch (n) {
    case 1: return index == 0;
    case 2: return index == 0 || index % 2 == 1;
    case 4: return index != 4;
    default: return index < n;
    }
}

// True once every component has all the bits of every coefficient its scaled inverse DCT reads.
bool ScaleHasItsCoefficients(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.coef_bits) return false;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const int n = std::clamp(ScaledBlockEdge(cinfo.comp_info[c]), 1, 8);
        for (int u = 0; u < 8; ++u) {
            for (int v = 0; v < 8; ++v) {
                if (ScaledDctReads(n, u) && ScaledDctReads(n, v) && cinfo.coef_bits[c][kZigzagOf[u * 8 + v]] != 0)
                    return false;  // -1: none yet; above 0: low bits still to come
            }
        }
    }
    return true;
}

// A progressive picture is read only as far as its scale needs: at 1/8 its luminance DC terms
// (and the colour components at the scale their upsampling uses), a small part of the file and
// of the decoding work. The coefficients come in through
// libjpeg's buffered-image mode, and one output pass is made from what has arrived. A picture
// of one scan is decoded as it streams.
bool TryStartDecompress(JpegSession& s) noexcept {
    if (setjmp(s.trap.jump)) return false;
    jpeg_decompress_struct& cinfo = s.cinfo;
    const bool progressive = jpeg_has_multiple_scans(&cinfo) == TRUE;
    cinfo.buffered_image = progressive ? TRUE : FALSE;
    // Smoothing would guess missing coefficients from neighbouring blocks; the ones the scale
    // uses are complete when the output pass starts, so the result is the full decode's.
    cinfo.do_block_smoothing = FALSE;
    if (jpeg_start_decompress(&cinfo) != TRUE) return false;
    if (!progressive) return true;
    for (;;) {
        const int status = jpeg_consume_input(&cinfo);
        if (status == JPEG_REACHED_EOI || status == JPEG_SUSPENDED) break;
        if (status == JPEG_SCAN_COMPLETED && ScaleHasItsCoefficients(cinfo)) break;
    }
    return jpeg_start_output(&cinfo, cinfo.input_scan_number) == TRUE;
}

bool TryReadRow(JpegSession& s, JSAMPROW row) noexcept {
    if (setjmp(s.trap.jump)) return false;
    return jpeg_read_scanlines(&s.cinfo, &row, 1) == 1;
}

// A profile this large is no real device's; the picture is then decoded as if it had none.
constexpr size_t kMaxIccProfileBytes = size_t{8} << 20;

// The ICC profile carried in APP2 segments: "ICC_PROFILE\0", the segment's number from 1, the
// count of segments, then that part of the profile. Every number from 1 to the count must come
// exactly once, all with the same count; otherwise the profile is taken as absent.
QByteArray IccProfileOf(const jpeg_decompress_struct& cinfo) {
    static constexpr char kTag[] = "ICC_PROFILE";  // with its terminating zero: 12 bytes
    constexpr size_t kHeader = sizeof kTag + 2;
    const jpeg_marker_struct* parts[256] = {};
    int count = 0;
    size_t total = 0;
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 2 || marker->data_length < kHeader ||
            std::memcmp(marker->data, kTag, sizeof kTag) != 0)
            continue;
        const int number = marker->data[sizeof kTag];
        const int of = marker->data[sizeof kTag + 1];
        if (of == 0 || number == 0 || number > of || (count != 0 && of != count) || parts[number]) return {};
        count = of;
        parts[number] = marker;
        total += marker->data_length - kHeader;
        if (total > kMaxIccProfileBytes) return {};
    }
    if (count == 0) return {};
    QByteArray profile;
    profile.reserve(static_cast<qsizetype>(total));
    for (int number = 1; number <= count; ++number) {
        if (!parts[number]) return {};
        profile.append(reinterpret_cast<const char*>(parts[number]->data + kHeader),
                       static_cast<qsizetype>(parts[number]->data_length - kHeader));
    }
    return profile;
}

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using CmsProfile = std::unique_ptr<void, ProfileCloser>;
using CmsTransform = std::unique_ptr<void, TransformDeleter>;

// lcms2's peak while it parses a profile and builds a transform: the profile's tables widened
// to 16 bits, and the precalculated four-dimensional table with its workspace.
constexpr uint64_t CmsTransformBytes(size_t profileBytes) { return 3 * uint64_t{profileBytes} + (uint64_t{4} << 20); }

// A transform from the file's CMYK through its profile to sRGB, written in RGB32's byte order
// (its fourth byte left for the caller); null when the profile is not a usable CMYK device
// profile. Adobe's writers store ink amounts inverted (0 is full ink), which the input format
// declares to lcms2.
CmsTransform CmykToSrgb(const QByteArray& icc, bool inverted) {
    CmsProfile source(cmsOpenProfileFromMem(icc.constData(), static_cast<cmsUInt32Number>(icc.size())));
    if (!source || cmsGetColorSpace(source.get()) != cmsSigCmykData) return nullptr;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(source.get());
    if (kind == cmsSigLinkClass || kind == cmsSigAbstractClass || kind == cmsSigNamedColorClass) return nullptr;
    CmsProfile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    constexpr cmsUInt32Number kRgb32 = TYPE_BGRA_8;
#else
    constexpr cmsUInt32Number kRgb32 = TYPE_ARGB_8;
#endif
    return CmsTransform(cmsCreateTransform(source.get(), inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, srgb.get(), kRgb32,
                                           INTENT_PERCEPTUAL, 0));
}

int OrientationOf(const jpeg_decompress_struct& cinfo) {
    for (jpeg_saved_marker_ptr marker = cinfo.marker_list; marker; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1) {
            const int orientation = ExifOrientation(marker->data, marker->data_length);
            if (orientation != 1) return orientation;
        }
    }
    return 1;
}

// Without a profile, each ink simply takes away its complementary light. Adobe's writers store
// ink amounts inverted (255 is no ink); others store them as they are.
void CmykRowToRgb32(const uint8_t* cmyk, QRgb* out, int width, bool inverted) {
    const int flip = inverted ? 0 : 255;
    for (int x = 0; x < width; ++x, cmyk += 4) {
        const int white = cmyk[3] ^ flip;  // the light the black ink leaves
        auto channel = [&](int ink) { return ((ink ^ flip) * white + 127) / 255; };
        out[x] = qRgb(channel(cmyk[0]), channel(cmyk[1]), channel(cmyk[2]));
    }
}

// lcms2 leaves the fourth byte of each pixel alone; RGB32 needs it opaque.
void MakeOpaque(QRgb* line, int width) {
    for (int x = 0; x < width; ++x) line[x] |= 0xFF000000u;
}

// What the decode will allocate at the output size chosen: libjpeg keeps every coefficient when
// the picture comes in more than one scan (progressive, or components in separate scans). Rows
// averaged into blocks of `factor` as they come leave one row and the blocks' picture instead of
// the whole scaled picture.
uint64_t DecodeBytes(j_decompress_ptr cinfo, int factor) {
    uint64_t coefficients = 0;
    if (jpeg_has_multiple_scans(cinfo) || cinfo->buffered_image) {
        JpegSampling sampling[MAX_COMPONENTS];
        const int count = std::min(cinfo->num_components, MAX_COMPONENTS);
        for (int i = 0; i < count; ++i)
            sampling[i] = {cinfo->comp_info[i].h_samp_factor, cinfo->comp_info[i].v_samp_factor};
        coefficients = JpegCoefficientBytes(cinfo->image_width, cinfo->image_height, sampling, count);
    }
    const int width = static_cast<int>(cinfo->output_width), height = static_cast<int>(cinfo->output_height);
    if (factor <= 1) return JpegDecodeBytes(width, height, coefficients);
    return JpegDecodeBytes(width, 1, coefficients) + BlockRows::Bytes(width, height, factor);
}

bool TryDecodeBytes(JpegSession& s, int factor, uint64_t* bytes) noexcept {
    if (setjmp(s.trap.jump)) return false;
    *bytes = DecodeBytes(&s.cinfo, factor);
    return true;
}

}  // namespace

std::optional<JpegPicture> DecodeJpeg(int fd, int side, const WorkerLimits& limits) {
    JpegSession session(limits.maxJpegScans, limits.baseAllowance);
    session.file = OpenFromStart(fd);
    if (!session.file) return std::nullopt;
    if (!TryReadHeader(session)) return std::nullopt;

    jpeg_decompress_struct& cinfo = session.cinfo;
    const int width = static_cast<int>(cinfo.image_width);
    const int height = static_cast<int>(cinfo.image_height);
    // libjpeg turns YCCK into CMYK itself; both then carry the same ink values.
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool inverted = cmyk && cinfo.saw_Adobe_marker;
    const int num = JpegScaleNumerator(width, height, side);
    if (!TryStart(session, num, cmyk ? JCS_CMYK : JCS_EXT_BGRA)) return std::nullopt;

    const int outWidth = static_cast<int>(cinfo.output_width);
    const int outHeight = static_cast<int>(cinfo.output_height);
    // The DCT scale stops at 1/8; a picture still many times the thumbnail there (a panorama, a
    // scan of 20000 pixels) is averaged into blocks as its rows come, never held whole.
    const int factor = BlockShrinkFactor(outWidth, outHeight, side);
    const QByteArray icc = IccProfileOf(cinfo);
    uint64_t need = 0;
    if (outWidth <= 0 || outHeight <= 0 || !TryDecodeBytes(session, factor, &need)) return std::nullopt;
    cinfo.mem->max_memory_to_use = static_cast<long>(std::max(need, limits.baseAllowance));
    need += static_cast<uint64_t>(icc.size());
    if (cmyk) need += uint64_t(outWidth) * 4 + (icc.isEmpty() ? 0 : CmsTransformBytes(static_cast<size_t>(icc.size())));
    if (!AdmitMemory(limits, need)) return std::nullopt;

    JpegPicture result;
    result.orientation = OrientationOf(cinfo);
    result.full = {width, height};
    result.reduction = 8.0 / num * factor;
    result.blockAverages = factor > 1;
    std::optional<BlockRows> blocks;
    QImage rowImage;  // the one row that is decoded before it is averaged into blocks
    if (factor > 1) {
        blocks.emplace(outWidth, outHeight, factor, false);
        rowImage = QImage(outWidth, 1, QImage::Format_RGB32);
        if (!blocks->Valid() || rowImage.isNull()) return std::nullopt;
    } else {
        result.image = QImage(outWidth, outHeight, QImage::Format_RGB32);
        if (result.image.isNull()) return std::nullopt;
    }
    QColorSpace space;
    CmsTransform transform;
    if (cmyk && !icc.isEmpty()) {
        transform = CmykToSrgb(icc, inverted);
    } else if (!icc.isEmpty()) {
        space = QColorSpace::fromIccProfile(icc);
    }
    if (!TryStartDecompress(session)) return std::nullopt;

    std::unique_ptr<uint8_t[]> cmykRow(cmyk ? new uint8_t[size_t(outWidth) * 4] : nullptr);
    for (int y = 0; y < outHeight; ++y) {
        uint8_t* line = blocks ? rowImage.scanLine(0) : result.image.scanLine(y);
        if (!TryReadRow(session, cmyk ? cmykRow.get() : line)) return std::nullopt;
        if (cmyk) {
            auto* pixels = reinterpret_cast<QRgb*>(line);
            if (transform) {
                cmsDoTransform(transform.get(), cmykRow.get(), line, static_cast<cmsUInt32Number>(outWidth));
                MakeOpaque(pixels, outWidth);
            } else {
                CmykRowToRgb32(cmykRow.get(), pixels, outWidth, inverted);
            }
        }
        if (blocks) blocks->Add(y, line);
    }
    // The rest of the stream is not needed; jpeg_destroy_decompress drops it.
    if (blocks) result.image = blocks->Finish();
    if (space.isValid()) result.image.setColorSpace(space);
    return result;
}

DecodeOutcome DecodeJpegFile(int fd, int side, const WorkerLimits& limits) {
    std::optional<JpegPicture> jpeg = DecodeJpeg(fd, side, limits);
    if (!jpeg) return Refused();
    return Picture(
        DecodedPicture{std::move(jpeg->image), jpeg->orientation, jpeg->full, jpeg->reduction, jpeg->blockAverages});
}
