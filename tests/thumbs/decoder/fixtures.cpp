// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Fixture encoders and patchers for the decoding tests.
#include "fixtures.h"

#include "thumbs/confined_decoder.h"

#include <sys/stat.h>

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>
#include <zlib.h>
// jpeglib.h needs FILE and size_t declared first.
#include <cstdio>
#include <jpeglib.h>

FixtureDir::FixtureDir() {
    const char* tmp = std::getenv("TMPDIR");
    // TMPDIR is used when it is set and non-empty, otherwise /tmp. mkdtemp rewrites the X's inside
    // the string's own buffer, so pattern then holds the created path.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pictolith-decoder-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    path_ = pattern;
}

// The error_code overload keeps the destructor from throwing if removal fails.
FixtureDir::~FixtureDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string FixtureDir::Path(const std::string& name) const { return path_ + "/" + name; }

// Returns the full path. Throws if the file cannot be opened or fewer bytes were written. fclose
// is checked too, because buffered data is only flushed there.
std::string FixtureDir::Write(const std::string& name, const QByteArray& bytes) const {
    const std::string path = Path(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write fixture " + path);
    const size_t written = std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), file);
    if (std::fclose(file) != 0 || written != static_cast<size_t>(bytes.size()))
        throw std::runtime_error("short fixture write " + path);
    return path;
}

QImage SolidImage(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The right and bottom quadrants take width - width / 2 and height - height / 2, so odd sizes
// leave no gap. Width 5 splits into 2 and 3.
QImage QuadrantImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(255, 0, 0));
    painter.fillRect(width / 2, 0, width - width / 2, height / 2, QColor(0, 255, 0));
    painter.fillRect(0, height / 2, width / 2, height - height / 2, QColor(0, 0, 255));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, QColor(255, 255, 0));
    return image;
}

// A negative quality keeps the writer's default. progressive asks the writer for a progressive
// scan, which the JPEG writer honours.
QByteArray EncodeQt(const QImage& image, const char* format, int quality, bool progressive) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image)) throw std::runtime_error("Qt cannot write " + std::string(format));
    return bytes;
}

// A GIF encoder with no compression, so fixtures need no GIF-capable writer. The palette lists
// colours in first-seen order by linear search. Alpha is forced opaque so pixels that differ only
// in alpha share an entry. A 257th colour throws.
QByteArray EncodeGif(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    std::vector<QRgb> palette;
    std::vector<uint8_t> indices;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
            size_t index = 0;
            while (index < palette.size() && palette[index] != pixel) ++index;
            if (index == palette.size()) palette.push_back(pixel);
            if (index > 255) throw std::runtime_error("GIF fixture with more than 256 colours");
            indices.push_back(static_cast<uint8_t>(index));
        }
    }
    // GIF stores all 16-bit fields little-endian.
    auto le16 = [](QByteArray& out, int value) {
        out.append(static_cast<char>(value & 0xFF));
        out.append(static_cast<char>(value >> 8 & 0xFF));
    };
    QByteArray out("GIF89a");
    le16(out, image.width());
    le16(out, image.height());
    // 0xF7 sets the global-table flag, 8-bit colour resolution and a table size of 2^(7 + 1) =
    // 256. The two zero bytes that follow are the background index and the aspect ratio.
    out.append(static_cast<char>(0xF7));  // global table of 256 entries
    out.append('\0');
    out.append('\0');
    for (int i = 0; i < 256; ++i) {
        // Palette slots beyond the colours found are filled with black.
        const QRgb c = i < static_cast<int>(palette.size()) ? palette[static_cast<size_t>(i)] : 0;
        out.append(static_cast<char>(qRed(c)));
        out.append(static_cast<char>(qGreen(c)));
        out.append(static_cast<char>(qBlue(c)));
    }
    // The image descriptor: position 0, 0, full size, then a zero packed byte, meaning no local
    // table and no interlace.
    out.append(',');
    le16(out, 0);
    le16(out, 0);
    le16(out, image.width());
    le16(out, image.height());
    out.append('\0');
    out.append(static_cast<char>(8));  // minimum code size: 9-bit codes, clear 256, end 257
    // A clear code before every pixel keeps the table empty, so every code stays 9 bits.
    std::vector<uint8_t> data;
    uint32_t bits = 0;
    int count = 0;
    // Codes are packed least-significant bit first. count is below 8 before each call, so code <<
    // count needs at most 16 bits. Trace: put(256) gives bits = 256 and count = 9, emits 0x00,
    // then leaves bits = 1 and count = 1.
    auto put = [&](uint32_t code) {
        bits |= code << count;
        count += 9;
        while (count >= 8) {
            data.push_back(static_cast<uint8_t>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    };
    // Each pixel costs 18 bits: a clear code followed by its palette index.
    for (uint8_t index : indices) {
        put(256);
        put(index);
    }
    put(257);
    // Flushes a final partial byte left after the end code.
    if (count > 0) data.push_back(static_cast<uint8_t>(bits & 0xFF));
    // Image data goes out in sub-blocks of at most 255 bytes, each preceded by its length. The
    // zero byte after them ends the data, and ';' ends the file.
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t length = std::min<size_t>(255, data.size() - at);
        out.append(static_cast<char>(length));
        out.append(reinterpret_cast<const char*>(data.data() + at), static_cast<qsizetype>(length));
    }
    out.append('\0');
    out.append(';');
    return out;
}

QByteArray MakePdf(double widthPoints, double heightPoints, QColor colour) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // At 72 dpi one device unit is one point. With the page sized in points and no margins,
        // the fill covers the whole page. Leaving the inner scope ends the painter and the writer,
        // which finishes the document in bytes before it is returned.
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(widthPoints, heightPoints), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        painter.fillRect(QRectF(0, 0, widthPoints, heightPoints), colour);
    }
    return bytes;
}

// "Exif\0\0" is followed by a TIFF header: the byte-order mark, 42, and offset 8 to IFD0. u32
// writes its two halves in the order each byte order needs.
QByteArray ExifPayload(int orientation, bool bigEndian) {
    QByteArray out("Exif\0\0", 6);
    auto u16 = [&](int v) {
        if (bigEndian) {
            out.append(static_cast<char>(v >> 8));
            out.append(static_cast<char>(v & 0xFF));
        } else {
            out.append(static_cast<char>(v & 0xFF));
            out.append(static_cast<char>(v >> 8));
        }
    };
    auto u32 = [&](uint32_t v) {
        if (bigEndian) {
            u16(static_cast<int>(v >> 16));
            u16(static_cast<int>(v & 0xFFFF));
        } else {
            u16(static_cast<int>(v & 0xFFFF));
            u16(static_cast<int>(v >> 16));
        }
    };
    out.append(bigEndian ? "MM" : "II");
    u16(42);
    u32(8);       // IFD0 right after the header
    // The Make entry comes before Orientation, so a reader must step over another entry to find
    // it.
    u16(2);       // two entries: an unrelated one first
    u16(0x010F);  // Make, ASCII, 4 bytes inline
    u16(2);
    u32(4);
    out.append("ACME", 4);
    u16(0x0112);  // Orientation, SHORT, 1 value
    u16(3);
    u32(1);
    // A single SHORT sits in the first half of the 4-byte value field, and a zero SHORT pads the
    // rest.
    u16(orientation);
    u16(0);
    u32(0);  // no next IFD
    return out;
}

// The APP1 segment goes right after SOI, the first two bytes. Its length counts the two length
// bytes plus the payload and is big-endian, as JPEG requires.
QByteArray JpegWithExif(const QImage& image, int orientation) {
    const QByteArray jpeg = EncodeQt(image, "jpeg", 95);
    const QByteArray payload = ExifPayload(orientation, orientation % 2 == 0);
    QByteArray segment("\xFF\xE1", 2);
    const int length = static_cast<int>(payload.size()) + 2;
    segment.append(static_cast<char>(length >> 8));
    segment.append(static_cast<char>(length & 0xFF));
    segment.append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The argument is a local copy, so the caller's bytes stay unchanged. The CRC covers the chunk
// type and its 13 data bytes, 17 bytes starting at offset 12, and is rewritten so the patched
// header still checks.
QByteArray PatchPngSize(QByteArray png, uint32_t width, uint32_t height) {
    // Signature (8), IHDR length (4), "IHDR" (4), width at 16, height at 20, CRC at 29.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
    };
    put32(16, width);
    put32(20, height);
    const uint32_t crc =
        static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(png.constData() + 12), 17));
    put32(29, crc);
    return png;
}

// Takes the first baseline, extended or progressive frame header. After FF Cx come a 2-byte length
// and a 1-byte precision, so height is at i + 5 and i + 6 and width at i + 7 and i + 8. The bound
// i + 9 < size keeps those in range. Values are big-endian.
QByteArray PatchJpegSize(QByteArray jpeg, uint16_t width, uint16_t height) {
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<uint8_t>(jpeg[i + 1]);
        if (static_cast<uint8_t>(jpeg[i]) == 0xFF && (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xFF);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xFF);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header in JPEG fixture");
}

// Inserts copies extra copies of the first scan, header included, right after the original. copies
// = 2 gives three identical scans in a row.
QByteArray RepeatFirstScan(const QByteArray& jpeg, int copies) {
    const qsizetype start = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    if (start < 0) throw std::runtime_error("no scan in JPEG fixture");
    // The scan runs to the next marker that is neither a stuffed 0xFF00 nor a restart marker.
    qsizetype end = start + 2;
    while (end + 1 < jpeg.size()) {
        const auto next = static_cast<uint8_t>(jpeg[end + 1]);
        // Stuffed 0xFF00 and restart markers D0 to D7 belong to the scan data. Any other marker
        // ends the scan.
        if (static_cast<uint8_t>(jpeg[end]) == 0xFF && next != 0 && !(next >= 0xD0 && next <= 0xD7)) break;
        ++end;
    }
    const QByteArray scan = jpeg.mid(start, end - start);
    return jpeg.left(end) + scan.repeated(copies) + jpeg.mid(end);
}

// Converts a bitmap pixel into a QColor so tests can compare and print it.
QColor ColourAt(const TBitmap& bitmap, int x, int y) {
    const TIOColorBGR c = bitmap.PixelColor(x, y);
    return QColor(c.R, c.G, c.B);
}

// The largest per-channel difference, not a sum. (200, 40, 30) against (203, 38, 30) gives 3.
int ColourDistance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// Every row is the same colour, so one row buffer is filled once and written height times.
// jpeg_simple_progression switches to a progressive scan script. jpeg_mem_dest allocates the
// output with malloc, so it is copied and then freed with std::free.
QByteArray ProgressiveJpeg(int width, int height, QColor colour) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&cinfo, &buffer, &length);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);  // 2 x 2 sampled chroma
    jpeg_set_quality(&cinfo, 80, TRUE);
    jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[size_t(x) * 3] = static_cast<JSAMPLE>(colour.red());
        row[size_t(x) * 3 + 1] = static_cast<JSAMPLE>(colour.green());
        row[size_t(x) * 3 + 2] = static_cast<JSAMPLE>(colour.blue());
    }
    for (int y = 0; y < height; ++y) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(length));
    std::free(buffer);
    return bytes;
}

// A little-endian TIFF with IFD0 at offset 8 and nine entries: 8-bit greyscale, uncompressed, one
// strip. Strip data starts at 8 + 2 + 9 * 12 + 4 = 122, right after the header, the entry count,
// the entries and the next-IFD offset.
QByteArray TiffHeader(uint32_t width, uint32_t height, int dataBytes) {
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto put16 = [&](uint32_t v) { tiff.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8 & 0xFF)); };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    constexpr uint32_t kShort = 3, kLong = 4;
    const struct {
        uint32_t tag, type, value;
    } entries[] = {
        {256, kLong, width}, {257, kLong, height}, {258, kShort, 8},
        {259, kShort, 1},    {262, kShort, 1},     {273, kLong, 8 + 2 + 9 * 12 + 4},
        {277, kShort, 1},    {278, kLong, height}, {279, kLong, width * height},
    };
    put16(9);
    for (const auto& entry : entries) {
        put16(entry.tag);
        put16(entry.type);
        put32(1);
        // SHORT values sit in the first half of the 4-byte value field, padded with zero.
        if (entry.type == kShort) {
            put16(entry.value);
            put16(0);
        } else {
            put32(entry.value);
        }
    }
    put32(0);  // no next directory
    tiff.append(QByteArray(dataBytes, '\0'));
    return tiff;
}

QByteArray Gzip(const QByteArray& data) {
    // compressBound covers zlib's own framing. The extra 32 bytes cover the larger gzip header and
    // trailer, so a single deflate with Z_FINISH can complete.
    QByteArray compressed(static_cast<qsizetype>(compressBound(static_cast<uLong>(data.size())) + 32), '\0');
    z_stream stream{};
    // windowBits 16 + 15 asks zlib for a gzip wrapper rather than a zlib one. Level 9 is maximum
    // compression.
    if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int status = deflate(&stream, Z_FINISH);
    compressed.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    // The status is checked only after deflateEnd, so the stream is released before any throw.
    if (status != Z_STREAM_END) throw std::runtime_error("zlib");
    return compressed;
}

std::optional<TBitmap> ConfinedPicture(const std::string& path, int size, TIOColorBGR background) {
    struct stat info {};
    // A failed stat counts as 0 bytes. The stored size then sets the decode's time limit.
    const int64_t bytes = stat(path.c_str(), &info) == 0 ? StoredBytes(info) : 0;
    FileDeadline deadline(ConfinedDecodeTimeLimitMs(bytes));
    return DecodeFileConfined(path, size, background, deadline).picture;
}

// The image is converted to packed 8-bit RGB, so each scanline matches the three JCS_RGB input
// components.
QByteArray LibjpegEncode(const QImage& image, int quality, bool subsampled, const jpeg_scan_info* scans,
                         int scanCount) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(rgb.width());
    cinfo.image_height = static_cast<JDIMENSION>(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);  // 2 x 2 sampled chroma
    jpeg_set_quality(&cinfo, quality, TRUE);
    // The libjpeg default samples luma at 2 x 2 against 1 x 1 chroma. Setting luma to 1 x 1 gives
    // full-resolution chroma.
    if (!subsampled) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    // A caller-given scan script replaces the default. It is read during compression, which
    // finishes before this function returns.
    if (scans) {
        cinfo.scan_info = scans;
        cinfo.num_scans = scanCount;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // next_scanline advances with each write. The const_cast only fits libjpeg's non-const row
        // type, since input rows are only read.
        JSAMPROW row = const_cast<uchar*>(rgb.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
    std::free(buffer);
    return bytes;
}
