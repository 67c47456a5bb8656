// The libjpeg-turbo decoding path: error trap, source, scale choice, markers, colour.
#include "thumbs/worker/jpeg_decode.h"

#include "thumbs/worker/exif_orientation.h"
#include "thumbs/worker/memory_estimate.h"
#include "thumbs/worker/picture_fit.h"
#include "thumbs/worker/stdio_input.h"

#include <QColorSpace>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

struct ErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
    int maxScans;
};

[[noreturn]] void JumpBack(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorTrap*>(cinfo->err)->jump, 1);
}

// Corrupt-data warnings are expected from hostile files; nobody reads them.
void Quiet(j_common_ptr, int) {}

// A JPEG with thousands of tiny scans costs minutes of CPU for a few bytes of input.
void CountScans(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<ErrorTrap*>(cinfo->err);
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > trap->maxScans)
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
constexpr int kZigzagOf[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42, 3,  8,  12, 17, 25, 30,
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

bool TryIccProfile(JpegSession& s, JOCTET** data, unsigned* length) noexcept {
    if (setjmp(s.trap.jump)) return false;
    return jpeg_read_icc_profile(&s.cinfo, data, length) == TRUE;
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

// CMYK and YCCK JPEGs are written by Adobe software with inverted ink values.
void CmykRowToRgb32(const uint8_t* cmyk, uint8_t* bgrx, int width) {
    for (int x = 0; x < width; ++x, cmyk += 4, bgrx += 4) {
        const int k = cmyk[3];
        bgrx[0] = static_cast<uint8_t>((cmyk[2] * k + 127) / 255);
        bgrx[1] = static_cast<uint8_t>((cmyk[1] * k + 127) / 255);
        bgrx[2] = static_cast<uint8_t>((cmyk[0] * k + 127) / 255);
        bgrx[3] = 255;
    }
}

// What the decode will allocate at the output size chosen: libjpeg keeps every coefficient when
// the picture comes in more than one scan (progressive, or components in separate scans).
uint64_t DecodeBytes(j_decompress_ptr cinfo) {
    uint64_t coefficients = 0;
    if (jpeg_has_multiple_scans(cinfo) || cinfo->buffered_image) {
        JpegSampling sampling[MAX_COMPONENTS];
        const int count = std::min(cinfo->num_components, MAX_COMPONENTS);
        for (int i = 0; i < count; ++i)
            sampling[i] = {cinfo->comp_info[i].h_samp_factor, cinfo->comp_info[i].v_samp_factor};
        coefficients = JpegCoefficientBytes(cinfo->image_width, cinfo->image_height, sampling, count);
    }
    return JpegDecodeBytes(static_cast<int>(cinfo->output_width), static_cast<int>(cinfo->output_height),
                           coefficients);
}

bool TryDecodeBytes(JpegSession& s, uint64_t* bytes) noexcept {
    if (setjmp(s.trap.jump)) return false;
    *bytes = DecodeBytes(&s.cinfo);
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
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const int num = JpegScaleNumerator(width, height, side);
    if (!TryStart(session, num, cmyk ? JCS_CMYK : JCS_EXT_BGRA)) return std::nullopt;

    const int outWidth = static_cast<int>(cinfo.output_width);
    const int outHeight = static_cast<int>(cinfo.output_height);
    uint64_t need = 0;
    if (outWidth <= 0 || outHeight <= 0 || !TryDecodeBytes(session, &need) || !AdmitMemory(limits, need))
        return std::nullopt;
    cinfo.mem->max_memory_to_use = static_cast<long>(std::max(need, limits.baseAllowance));

    JpegPicture result;
    result.orientation = OrientationOf(cinfo);
    result.full = {width, height};
    result.reduction = 8.0 / num;
    QColorSpace iccSpace;
    JOCTET* icc = nullptr;
    unsigned iccLength = 0;
    if (TryIccProfile(session, &icc, &iccLength) && icc) {
        iccSpace = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(icc), static_cast<qsizetype>(iccLength)));
        std::free(icc);
    }

    result.image = QImage(outWidth, outHeight, QImage::Format_RGB32);
    if (result.image.isNull()) return std::nullopt;
    if (iccSpace.isValid() && !cmyk) result.image.setColorSpace(iccSpace);
    if (!TryStartDecompress(session)) return std::nullopt;

    std::unique_ptr<uint8_t[]> cmykRow(cmyk ? new uint8_t[size_t(outWidth) * 4] : nullptr);
    for (int y = 0; y < outHeight; ++y) {
        uint8_t* line = result.image.scanLine(y);
        if (!TryReadRow(session, cmyk ? cmykRow.get() : line)) return std::nullopt;
        if (cmyk) CmykRowToRgb32(cmykRow.get(), line, outWidth);
    }
    // The rest of the stream is not needed; jpeg_destroy_decompress drops it.
    return result;
}
