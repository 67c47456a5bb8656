// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// HEIF/AVIF, JPEG XL and camera RAW pictures: fixtures made by Debian's encoders, by libjxl's
// encoder and, for RAW, a DNG written here; decoded in-process and by the confined worker,
// checked for colour and orientation, and hostile variants refused.
#include "fixtures.h"
#include "thumbs/confined_decoder.h"
#include "thumbs/worker/formats/format_sniff.h"
#include "thumbs/worker/formats/heif_decode.h"
#include "thumbs/worker/formats/photo_sniff.h"
#include "thumbs/worker/formats/jxl_decode.h"
#include "thumbs/worker/formats/raw_decode.h"
#include "tool_fixtures.h"

#include <QBuffer>
#include <QColorSpace>
#include <QPainter>
#include <array>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <jxl/encode.h>
#include <string>
#include <tuple>
#include <vector>

namespace {

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kYellow(255, 255, 0), kCyan(0, 255, 255);
const TIOColorBGR kWhite = RGBColor(255, 255, 255);

// Top-left, top-right, bottom-left, bottom-right.
using Quadrants = std::array<QColor, 4>;
const Quadrants kUpright = {kRed, kGreen, kBlue, kYellow};
const Quadrants kTurnedClockwise = {kBlue, kRed, kYellow, kGreen};      // EXIF 6
const Quadrants kTurnedAnticlockwise = {kGreen, kYellow, kRed, kBlue};  // EXIF 8, HEIF irot 1

// The colours at the centres of the four quadrants of a width x height picture, read by `at`.
void ExpectQuadrants(int width, int height, const std::function<QColor(int, int)>& at, const Quadrants& expected,
                     int tolerance) {
    const int xs[2] = {width / 4, width * 3 / 4};
    const int ys[2] = {height / 4, height * 3 / 4};
    for (int i = 0; i < 4; ++i) {
        const QColor got = at(xs[i % 2], ys[i / 2]);
        EXPECT_LE(ColourDistance(got, expected[size_t(i)]), tolerance)
            << "quadrant " << i << " is " << got.name().toStdString() << ", expected "
            << expected[size_t(i)].name().toStdString();
    }
}

void ExpectQuadrants(const FinishedPicture& picture, const Quadrants& expected, int tolerance) {
    ExpectQuadrants(
        picture.width, picture.height, [&](int x, int y) { return PixelAt(picture, x, y); }, expected, tolerance);
}

void ExpectQuadrants(const TBitmap& bitmap, const Quadrants& expected, int tolerance) {
    ExpectQuadrants(
        bitmap.Width(), bitmap.Height(), [&](int x, int y) { return ColourAt(bitmap, x, y); }, expected, tolerance);
}

QByteArray QuadrantPng(int width, int height) { return EncodeQt(QuadrantImage(width, height), "png"); }

QByteArray Heic(const QByteArray& png, std::vector<std::string> extra = {}) {
    std::vector<std::string> command = {"heif-enc", "-q", "90"};
    command.insert(command.end(), extra.begin(), extra.end());
    command.insert(command.end(), {"in.png", "-o", "out.heic"});
    return EncodeWithTool(command, png, "in.png", "out.heic");
}

QByteArray Avif(const QByteArray& png) {
    return EncodeWithTool({"avifenc", "-s", "10", "in.png", "out.avif"}, png, "in.png", "out.avif");
}

QByteArray Jxl(const QByteArray& png, const char* distance = "1") {
    return EncodeWithTool({"cjxl", "-d", distance, "-e", "3", "in.png", "out.jxl"}, png, "in.png", "out.jxl");
}

// The first property box of `type` (the primary picture's, in heif-enc's files) turned into an
// 'irot' of `quarterTurns` anticlockwise: the box keeps its size, so no offset moves, and the
// bytes after the angle are padding libheif skips.
QByteArray WithHeifRotation(QByteArray heif, const char* type, int quarterTurns) {
    const qsizetype at = heif.indexOf(type);
    if (at < 4) return {};
    std::memcpy(heif.data() + at, "irot", 4);
    heif[at + 4] = static_cast<char>(quarterTurns & 3);
    return heif;
}

// The picture's 'ispe' property claims width x height.
QByteArray WithHeifSize(QByteArray heif, uint32_t width, uint32_t height) {
    const qsizetype at = heif.indexOf("ispe");
    if (at < 4 || at + 16 > heif.size()) return {};
    for (int i = 0; i < 4; ++i) {
        heif[at + 8 + i] = static_cast<char>(width >> (24 - 8 * i));
        heif[at + 12 + i] = static_cast<char>(height >> (24 - 8 * i));
    }
    return heif;
}

// ---- JPEG XL fixtures ------------------------------------------------------------------------

// Bits of a codestream, least significant first within each byte.
class BitReader {
public:
    explicit BitReader(const QByteArray& bytes) : bytes_(bytes) {}
    uint32_t Read(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++position_)
            value |= uint32_t((uint8_t(bytes_[qsizetype(position_ / 8)]) >> (position_ % 8)) & 1) << i;
        return value;
    }
    size_t Position() const { return position_; }
    size_t Size() const { return size_t(bytes_.size()) * 8; }

private:
    const QByteArray& bytes_;
    size_t position_ = 0;
};

class BitWriter {
public:
    void Write(uint32_t value, int count) {
        for (int i = 0; i < count; ++i, ++position_) {
            if (position_ % 8 == 0) bytes_.append('\0');
            if ((value >> i) & 1)
                bytes_[qsizetype(position_ / 8)] = char(uint8_t(bytes_.back()) | (1 << (position_ % 8)));
        }
    }
    QByteArray bytes_;
    size_t position_ = 0;
};

// A bare JPEG XL codestream whose size header is replaced by one that claims edge x edge; the
// rest of the stream follows bit for bit.
QByteArray WithJxlSize(const QByteArray& codestream, uint32_t edge) {
    if (codestream.size() < 4 || uint8_t(codestream[0]) != 0xFF || uint8_t(codestream[1]) != 0x0A) return {};
    static const int kU32Bits[4] = {9, 13, 18, 30};
    BitReader in(codestream);
    in.Read(16);
    const bool small = in.Read(1) != 0;
    in.Read(small ? 5 : kU32Bits[in.Read(2)]);
    const uint32_t ratio = in.Read(3);
    if (ratio == 0) in.Read(small ? 5 : kU32Bits[in.Read(2)]);
    BitWriter out;
    out.Write(0xFF, 8);
    out.Write(0x0A, 8);
    out.Write(0, 1);          // not small
    out.Write(2, 2);          // 18 bits follow
    out.Write(edge - 1, 18);  // height
    out.Write(1, 3);          // width as height
    while (in.Position() < in.Size()) out.Write(in.Read(1), 1);
    return out.bytes_;
}

// A JPEG XL picture written by libjxl's encoder, with an orientation in its header (cjxl has no
// option for one) and an alpha channel when the image has one.
QByteArray JxlWithOrientation(const QImage& source, int orientation) {
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(image.width());
    info.ysize = uint32_t(image.height());
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.alpha_bits = alpha ? 8 : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    info.orientation = static_cast<JxlOrientation>(orientation);
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<uint8_t> pixels;
    for (int y = 0; y < image.height(); ++y)
        pixels.insert(pixels.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * (alpha ? 4 : 3));
    QByteArray out;
    if (JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS &&
        JxlEncoderSetColorEncoding(encoder, &colour) == JXL_ENC_SUCCESS &&
        JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) == JXL_ENC_SUCCESS) {
        JxlEncoderCloseInput(encoder);
        std::vector<uint8_t> buffer(1 << 16);
        size_t used = 0;
        for (;;) {
            uint8_t* next = buffer.data() + used;
            size_t available = buffer.size() - used;
            const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &available);
            used = size_t(next - buffer.data());
            if (status == JXL_ENC_NEED_MORE_OUTPUT) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (status == JXL_ENC_SUCCESS)
                out = QByteArray(reinterpret_cast<const char*>(buffer.data()), qsizetype(used));
            break;
        }
    }
    JxlEncoderDestroy(encoder);
    return out;
}

// ---- DNG fixtures --------------------------------------------------------------------------------

// One directory of a little-endian TIFF: entries with their values, written with the values
// that do not fit in four bytes placed after it.
class TiffDirectory {
public:
    void Short(uint16_t tag, std::vector<uint16_t> values) {
        QByteArray data;
        for (uint16_t v : values) Put(data, v, 2);
        Add(tag, 3, uint32_t(values.size()), data);
    }
    void Long(uint16_t tag, uint32_t value) {
        QByteArray data;
        Put(data, value, 4);
        Add(tag, 4, 1, data);
    }
    void Bytes(uint16_t tag, std::vector<uint8_t> values) {
        Add(tag, 1, uint32_t(values.size()),
            QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(values.size())));
    }
    void Ascii(uint16_t tag, const char* text) {
        Add(tag, 2, uint32_t(std::strlen(text) + 1), QByteArray(text, qsizetype(std::strlen(text) + 1)));
    }
    // Rationals as numerator/denominator pairs; signed when `type` is 10.
    void Rationals(uint16_t tag, uint16_t type, std::vector<int32_t> pairs) {
        QByteArray data;
        for (int32_t v : pairs) Put(data, uint32_t(v), 4);
        Add(tag, type, uint32_t(pairs.size() / 2), data);
    }
    // A LONG whose value is an offset in the file, filled in when it is written.
    void OffsetTo(uint16_t tag, uint32_t* slot) {
        Long(tag, 0);
        fixups_.push_back({entries_.size() - 1, slot});
    }

    // Appends the directory at the end of `file` (word-aligned) and returns its offset.
    uint32_t WriteTo(QByteArray& file) const {
        if (file.size() % 2) file.append('\0');
        const uint32_t start = uint32_t(file.size());
        std::vector<Entry> entries = entries_;
        for (const Fixup& fixup : fixups_) {
            entries[fixup.entry].data.clear();
            Put(entries[fixup.entry].data, *fixup.slot, 4);
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        uint32_t extra = start + 2 + uint32_t(entries.size()) * 12 + 4;
        QByteArray tail;
        Put(file, uint32_t(entries.size()), 2);
        for (const Entry& e : entries) {
            Put(file, e.tag, 2);
            Put(file, e.type, 2);
            Put(file, e.count, 4);
            if (e.data.size() <= 4) {
                file.append(e.data);
                file.append(QByteArray(4 - e.data.size(), '\0'));
            } else {
                Put(file, extra + uint32_t(tail.size()), 4);
                tail.append(e.data);
                if (tail.size() % 2) tail.append('\0');
            }
        }
        Put(file, 0, 4);  // no next directory
        file.append(tail);
        return start;
    }

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        QByteArray data;
    };
    struct Fixup {
        size_t entry;
        uint32_t* slot;
    };
    static void Put(QByteArray& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.append(char((value >> (8 * i)) & 0xFF));
    }
    void Add(uint16_t tag, uint16_t type, uint32_t count, QByteArray data) {
        entries_.push_back({tag, type, count, std::move(data)});
    }
    std::vector<Entry> entries_;
    std::vector<Fixup> fixups_;
};

struct DngPlan {
    QImage sensor;           // stored as linear RGB samples, 8 bits
    QByteArray previewJpeg;  // in a sub-directory marked as a reduced picture; none when empty
    QSize previewSize;
    int orientation = 1;
    QSize claimedSize;    // the sensor's size as its directory states it, when set
    bool mosaic = false;  // one sample a pixel behind a red-green-green-blue filter
};

// A DNG of linear RGB sensor data, uncompressed, whose camera space is sRGB's (so the developed
// colours are the stored ones), with white balance neutral, and optionally a JPEG preview.
QByteArray MakeDng(const DngPlan& plan) {
    const QImage rgb = plan.sensor.convertToFormat(QImage::Format_RGB888);
    QByteArray samples;
    for (int y = 0; y < rgb.height(); ++y) {
        const char* line = reinterpret_cast<const char*>(rgb.constScanLine(y));
        if (!plan.mosaic) {
            samples.append(line, qsizetype(rgb.width()) * 3);
            continue;
        }
        // Red on even rows and columns, blue on odd ones, green between.
        for (int x = 0; x < rgb.width(); ++x) samples.append(line[x * 3 + (y % 2) + (x % 2)]);
    }
    const uint16_t channels = plan.mosaic ? 1 : 3;
    const QSize size = plan.claimedSize.isValid() ? plan.claimedSize : rgb.size();

    uint32_t samplesAt = 0, previewAt = 0, previewDirectoryAt = 0;
    TiffDirectory sensor;
    sensor.Long(0x00FE, 0);  // NewSubFileType: the main picture
    sensor.Long(0x0100, uint32_t(size.width()));
    sensor.Long(0x0101, uint32_t(size.height()));
    sensor.Short(0x0102, std::vector<uint16_t>(channels, 8));
    sensor.Short(0x0103, {1});                                                // uncompressed
    sensor.Short(0x0106, {plan.mosaic ? uint16_t(32803) : uint16_t(34892)});  // colour filter array or LinearRaw
    sensor.Ascii(0x010F, "Quorvane");
    sensor.Ascii(0x0110, "Test Camera");
    sensor.OffsetTo(0x0111, &samplesAt);
    sensor.Short(0x0112, {uint16_t(plan.orientation)});
    sensor.Short(0x0115, {channels});
    sensor.Long(0x0116, uint32_t(size.height()));
    sensor.Long(0x0117, uint32_t(samples.size()));
    sensor.Short(0x011C, {1});
    if (!plan.previewJpeg.isEmpty()) sensor.OffsetTo(0x014A, &previewDirectoryAt);
    if (plan.mosaic) {
        sensor.Short(0x828D, {2, 2});        // CFARepeatPatternDim
        sensor.Bytes(0x828E, {0, 1, 1, 2});  // CFAPattern
    }
    sensor.Bytes(0xC612, {1, 4, 0, 0});  // DNGVersion
    sensor.Bytes(0xC613, {1, 1, 0, 0});
    sensor.Ascii(0xC614, "Quorvane Test Camera");
    sensor.Short(0xC61D, std::vector<uint16_t>(channels, 255));  // WhiteLevel
    // ColorMatrix1, XYZ to camera: the XYZ to linear sRGB matrix, in ten-thousandths.
    sensor.Rationals(0xC621, 10,
                     {32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415, 10000, 557, 10000,
                      -2040, 10000, 10570, 10000});
    sensor.Rationals(0xC628, 5, {1, 1, 1, 1, 1, 1});  // AsShotNeutral
    sensor.Short(0xC65A, {21});                       // CalibrationIlluminant1: D65

    TiffDirectory preview;
    preview.Long(0x00FE, 1);  // a reduced picture
    preview.Long(0x0100, uint32_t(plan.previewSize.width()));
    preview.Long(0x0101, uint32_t(plan.previewSize.height()));
    preview.Short(0x0102, {8, 8, 8});
    preview.Short(0x0103, {7});  // JPEG
    preview.Short(0x0106, {6});  // YCbCr
    preview.OffsetTo(0x0111, &previewAt);
    preview.Short(0x0115, {3});
    preview.Long(0x0116, uint32_t(plan.previewSize.height()));
    preview.Long(0x0117, uint32_t(plan.previewJpeg.size()));

    // Written twice: the first pass finds where everything lands, the second fills the offsets in.
    QByteArray file;
    for (int pass = 0; pass < 2; ++pass) {
        file = QByteArray("II*\0", 4);
        file.append(QByteArray("\x08\0\0\0", 4));
        sensor.WriteTo(file);
        if (!plan.previewJpeg.isEmpty()) {
            previewDirectoryAt = preview.WriteTo(file);
            if (file.size() % 2) file.append('\0');
            previewAt = uint32_t(file.size());
            file.append(plan.previewJpeg);
        }
        if (file.size() % 2) file.append('\0');
        samplesAt = uint32_t(file.size());
        file.append(samples);
    }
    return file;
}

// The preview differs from the sensor data in its bottom-right quadrant (cyan), so a result tells
// which of the two it came from.
QImage PreviewImage(int width, int height) {
    QImage image = QuadrantImage(width, height);
    QPainter painter(&image);
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, kCyan);
    return image;
}

DngPlan QuadrantDng(int orientation) {
    DngPlan plan;
    plan.sensor = QuadrantImage(400, 300);
    plan.previewSize = QSize(200, 150);
    plan.previewJpeg = EncodeQt(PreviewImage(200, 150), "jpeg", 95);
    plan.orientation = orientation;
    return plan;
}

Quadrants WithPreviewCorner(Quadrants quadrants) {
    for (QColor& c : quadrants) {
        if (c == kYellow) c = kCyan;
    }
    return quadrants;
}

// ---- Recognition ---------------------------------------------------------------------------------

SniffedFormat Sniff(const QByteArray& bytes) {
    return SniffFormat(reinterpret_cast<const uint8_t*>(bytes.constData()),
                       std::min<size_t>(size_t(bytes.size()), kSniffBytes));
}

QByteArray Ftyp(const char* major, std::vector<const char*> compatible) {
    QByteArray box;
    const uint32_t size = uint32_t(16 + 4 * compatible.size());
    for (int i = 0; i < 4; ++i) box.append(char(size >> (24 - 8 * i)));
    box.append("ftyp");
    box.append(major, 4);
    box.append(QByteArray(4, '\0'));
    for (const char* brand : compatible) box.append(brand, 4);
    return box + QByteArray(64, '\0');
}

TEST(PhotoFormatSniff, TellsStillPicturesFromVideoByTheirBrands) {
    EXPECT_EQ(Sniff(Ftyp("heic", {"mif1", "heic"})), SniffedFormat::Heif);
    EXPECT_EQ(Sniff(Ftyp("avif", {"avif", "mif1", "miaf"})), SniffedFormat::Heif);
    EXPECT_EQ(Sniff(Ftyp("mif1", {"mif1", "heic"})), SniffedFormat::Heif);
    EXPECT_EQ(Sniff(Ftyp("msf1", {"msf1", "hevc"})), SniffedFormat::Heif);
    // Video files, some listing the codec-neutral picture brand among theirs.
    EXPECT_FALSE(LooksLikeHeif(
        reinterpret_cast<const uint8_t*>(Ftyp("isom", {"isom", "iso2", "avc1", "mp41"}).constData()), 80));
    EXPECT_FALSE(
        LooksLikeHeif(reinterpret_cast<const uint8_t*>(Ftyp("mp42", {"mp42", "mif1", "isom"}).constData()), 80));
    EXPECT_FALSE(LooksLikeHeif(reinterpret_cast<const uint8_t*>(Ftyp("qt  ", {"qt  "}).constData()), 80));
    // Brands beyond the box are not read.
    QByteArray cut = Ftyp("mif1", {"heic"});
    cut[3] = 16;
    EXPECT_FALSE(LooksLikeHeif(reinterpret_cast<const uint8_t*>(cut.constData()), size_t(cut.size())));
}

TEST(PhotoFormatSniff, JpegXlCodestreamAndContainer) {
    const QByteArray bare("\xFF\x0A\x00\x00", 4);
    const QByteArray container("\0\0\0\x0CJXL \r\n\x87\n\0\0", 14);
    EXPECT_EQ(Sniff(bare), SniffedFormat::Jxl);
    EXPECT_EQ(Sniff(container), SniffedFormat::Jxl);
    EXPECT_NE(Sniff(QByteArray("\0\0\0\x0CJXK \r\n\x87\n\0\0", 14)), SniffedFormat::Jxl);
}

TEST(PhotoFormatSniff, CameraRawByContentButNotAnOrdinaryTiff) {
    auto head = [](const char* magic, size_t n) { return QByteArray(magic, qsizetype(n)) + QByteArray(64, '\0'); };
    EXPECT_EQ(Sniff(head("FUJIFILMCCD-RAW 0201", 20)), SniffedFormat::CameraRaw);
    EXPECT_EQ(Sniff(head("IIRO\x08\0\0\0", 8)), SniffedFormat::CameraRaw);
    EXPECT_EQ(Sniff(head("MMOR\0\0\0\x08", 8)), SniffedFormat::CameraRaw);
    EXPECT_EQ(Sniff(head("IIU\0\x08\0\0\0", 8)), SniffedFormat::CameraRaw);
    EXPECT_EQ(Sniff(head("II*\0\x10\0\0\0CR\x02\0", 12)), SniffedFormat::CameraRaw);
    EXPECT_EQ(Sniff(head("\0\0\0\x18"
                         "ftypcrx \0\0\0\x01",
                         16)),
              SniffedFormat::CameraRaw);
    EXPECT_EQ(Sniff(MakeDng(QuadrantDng(1))), SniffedFormat::CameraRaw);

    // A camera maker's TIFF with sensor data (as NEF, ARW and PEF are) against ordinary TIFFs:
    // one Qt wrote, and one a camera maker's scanner wrote as plain RGB.
    auto makerTiff = [](uint16_t photometric) {
        TiffDirectory directory;
        directory.Long(0x0100, 64);
        directory.Long(0x0101, 48);
        directory.Short(0x0103, {1});
        directory.Short(0x0106, {photometric});
        directory.Ascii(0x010F, "NIKON CORPORATION");
        QByteArray file("II*\0\x08\0\0\0", 8);
        directory.WriteTo(file);
        return file;
    };
    EXPECT_EQ(Sniff(makerTiff(32803)), SniffedFormat::CameraRaw);
    EXPECT_EQ(Sniff(makerTiff(2)), SniffedFormat::Tiff);
    EXPECT_EQ(Sniff(EncodeQt(QuadrantImage(64, 48), "tiff")), SniffedFormat::Tiff);
    const DecodeResult tiff = DecodeBytes(EncodeQt(QuadrantImage(64, 48), "tiff"), 64);
    ASSERT_TRUE(tiff.picture);
    ExpectQuadrants(*tiff.picture, kUpright, 1);
}

// ---- Decoding ---------------------------------------------------------------------------------------

struct PhotoCase {
    const char* name;
    std::function<QByteArray()> make;  // a 400 x 200 picture of quadrants, stored upright
    int tolerance;
};

void PrintTo(const PhotoCase& c, std::ostream* os) { *os << c.name; }

const PhotoCase kPhotos[] = {
    {"heic", [] { return Heic(QuadrantPng(400, 200)); }, 24},
    {"avif", [] { return Avif(QuadrantPng(400, 200)); }, 24},
    {"jxl_lossy", [] { return Jxl(QuadrantPng(400, 200)); }, 24},
    {"jxl_lossless", [] { return Jxl(QuadrantPng(400, 200), "0"); }, 1},
    {"dng_preview",
     [] {
         DngPlan plan;
         plan.sensor = QuadrantImage(400, 200);
         plan.previewSize = QSize(400, 200);
         plan.previewJpeg = EncodeQt(QuadrantImage(400, 200), "jpeg", 95);
         return MakeDng(plan);
     },
     8},
};

class PhotoDecode : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(PhotoDecode, FitsWithColoursInPlaceInProcessAndConfined) {
    const QByteArray bytes = GetParam().make();
    ASSERT_FALSE(bytes.isEmpty()) << "the encoder made nothing";
    const DecodeResult result = DecodeBytes(bytes, 100);
    EXPECT_TRUE(result.recognised);
    ASSERT_TRUE(result.picture);
    EXPECT_EQ(result.picture->width, 100);
    EXPECT_EQ(result.picture->height, 50);
    ExpectQuadrants(*result.picture, kUpright, GetParam().tolerance);

    const FixtureDir dir;
    const std::string path = dir.Write("input", bytes);
    FileDeadline deadline(20000);
    const ConfinedDecode confined = DecodeFileConfined(path, 64, kWhite, deadline);
    EXPECT_TRUE(confined.recognised);
    ASSERT_TRUE(confined.picture);
    EXPECT_EQ(confined.picture->Width(), 64);
    EXPECT_EQ(confined.picture->Height(), 32);
    ExpectQuadrants(*confined.picture, kUpright, GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(Formats, PhotoDecode, ::testing::ValuesIn(kPhotos),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PhotoHeif, RotationOfTheFileIsAppliedOnce) {
    const QByteArray heic = WithHeifRotation(Heic(QuadrantPng(200, 100)), "pixi", 1);
    ASSERT_FALSE(heic.isEmpty());
    const DecodeResult result = DecodeBytes(heic, 64);
    ASSERT_TRUE(result.picture);
    EXPECT_EQ(result.picture->width, 32);
    EXPECT_EQ(result.picture->height, 64);
    ExpectQuadrants(*result.picture, kTurnedAnticlockwise, 24);
}

// heif-enc gives the thumbnail properties of its own, so turning only the primary picture shows
// which of the two was decoded.
TEST(PhotoHeif, UsesItsThumbnailOnlyWhenLargeEnough) {
    const QByteArray heic = WithHeifRotation(Heic(QuadrantPng(800, 400), {"-t", "160"}), "pixi", 1);
    ASSERT_FALSE(heic.isEmpty());
    const DecodeResult small = DecodeBytes(heic, 64);  // needs 128 x 64: the 160 x 80 thumbnail
    ASSERT_TRUE(small.picture);
    EXPECT_EQ(small.picture->width, 64);
    EXPECT_EQ(small.picture->height, 32);
    ExpectQuadrants(*small.picture, kUpright, 24);
    const DecodeResult large = DecodeBytes(heic, 100);  // needs 200 x 100: the primary
    ASSERT_TRUE(large.picture);
    EXPECT_EQ(large.picture->width, 50);
    EXPECT_EQ(large.picture->height, 100);
    ExpectQuadrants(*large.picture, kTurnedAnticlockwise, 24);
}

// A photo beyond what one file may take keeps a picture when it carries a small thumbnail.
TEST(PhotoHeif, SmallThumbnailStandsInForAPrimaryOverTheBudget) {
    const QByteArray heic = WithHeifRotation(Heic(QuadrantPng(2000, 1000), {"-t", "160"}), "pixi", 1);
    ASSERT_FALSE(heic.isEmpty());
    const int fd = memfd_create("heic", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, heic.constData(), size_t(heic.size())), heic.size());
    WorkerLimits limits;
    limits.memoryBudget = uint64_t{12} << 20;  // room for the thumbnail, not the 2-megapixel primary
    const DecodeOutcome outcome = DecodeHeif(fd, 256, limits);
    close(fd);
    ASSERT_TRUE(outcome.picture);
    EXPECT_EQ(outcome.picture->image.size(), QSize(160, 80)) << "the thumbnail, unturned, not the primary";
    limits.memoryBudget = uint64_t{8} << 20;  // not even the thumbnail's decoder fits
    const int again = memfd_create("heic", MFD_CLOEXEC);
    ASSERT_EQ(write(again, heic.constData(), size_t(heic.size())), heic.size());
    const DecodeOutcome none = DecodeHeif(again, 256, limits);
    close(again);
    EXPECT_FALSE(none.picture);
    EXPECT_TRUE(none.recognised);
}

TEST(PhotoHeif, TenBitPictureComesOutInItsColours) {
    QImage deep = QuadrantImage(200, 100).convertToFormat(QImage::Format_RGBA64);
    const QByteArray heic = Heic(EncodeQt(deep, "png"), {"-b", "10"});
    ASSERT_FALSE(heic.isEmpty());
    const DecodeResult result = DecodeBytes(heic, 100);
    ASSERT_TRUE(result.picture);
    ExpectQuadrants(*result.picture, kUpright, 24);
}

// Transparent right half over the white background; the opaque half keeps its colours.
QImage HalfTransparent(int width, int height) {
    QImage image = QuadrantImage(width, height).convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::transparent);
    return image;
}

TEST(PhotoAlpha, TransparencyFallsOnTheBackground) {
    const QByteArray png = EncodeQt(HalfTransparent(200, 100), "png");
    const Quadrants expected = {kRed, Qt::white, kBlue, Qt::white};
    for (const auto& [name, bytes] : std::vector<std::pair<const char*, QByteArray>>{
             {"heic", Heic(png)}, {"avif", Avif(png)}, {"jxl", Jxl(png, "0")}}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(bytes.isEmpty());
        const DecodeResult result = DecodeBytes(bytes, 100);
        ASSERT_TRUE(result.picture);
        ExpectQuadrants(*result.picture, expected, 24);
    }
}

TEST(PhotoJxl, OrientationFromTheHeaderIsApplied) {
    for (const auto& [orientation, expected] :
         std::vector<std::pair<int, Quadrants>>{{6, kTurnedClockwise}, {8, kTurnedAnticlockwise}}) {
        SCOPED_TRACE(orientation);
        const QByteArray jxl = JxlWithOrientation(QuadrantImage(200, 100), orientation);
        ASSERT_FALSE(jxl.isEmpty());
        const DecodeResult result = DecodeBytes(jxl, 64);
        ASSERT_TRUE(result.picture);
        EXPECT_EQ(result.picture->width, 32);
        EXPECT_EQ(result.picture->height, 64);
        ExpectQuadrants(*result.picture, expected, 24);
    }
}

// A picture far larger than the thumbnail is averaged down while it decodes; the halves of
// each edge stay apart.
TEST(PhotoJxl, LargePictureIsReducedWhileDecoding) {
    const QByteArray jxl = Jxl(QuadrantPng(1601, 1001));
    ASSERT_FALSE(jxl.isEmpty());
    const DecodeResult result = DecodeBytes(jxl, 64);
    ASSERT_TRUE(result.picture);
    EXPECT_EQ(result.picture->width, 64);
    EXPECT_EQ(result.picture->height, 40);
    ExpectQuadrants(*result.picture, kUpright, 24);
}

TEST(PhotoRaw, PreviewWhenLargeEnoughElseTheSensorData) {
    for (const auto& [orientation, turned] :
         std::vector<std::pair<int, Quadrants>>{{1, kUpright}, {6, kTurnedClockwise}, {8, kTurnedAnticlockwise}}) {
        SCOPED_TRACE(orientation);
        const QByteArray dng = MakeDng(QuadrantDng(orientation));
        const bool quarter = orientation != 1;
        // 400 x 300 within 64 needs 128 x 96: the 200 x 150 preview will do.
        const DecodeResult small = DecodeBytes(dng, 64);
        ASSERT_TRUE(small.picture);
        EXPECT_EQ(small.picture->width, quarter ? 48 : 64);
        EXPECT_EQ(small.picture->height, quarter ? 64 : 48);
        ExpectQuadrants(*small.picture, WithPreviewCorner(turned), 12);
        // Within 160 it needs 320 x 240: the sensor data, developed at half size.
        const DecodeResult large = DecodeBytes(dng, 160);
        ASSERT_TRUE(large.picture);
        EXPECT_EQ(large.picture->width, quarter ? 120 : 160);
        EXPECT_EQ(large.picture->height, quarter ? 160 : 120);
        ExpectQuadrants(*large.picture, turned, 40);
    }
}

TEST(PhotoRaw, ConfinedDecodeDevelopsTheColourFilterMosaic) {
    const FixtureDir dir;
    DngPlan plan = QuadrantDng(6);
    plan.previewJpeg.clear();
    plan.mosaic = true;
    const std::string path = dir.Write("input", MakeDng(plan));
    FileDeadline deadline(20000);
    const ConfinedDecode confined = DecodeFileConfined(path, 100, kWhite, deadline);
    ASSERT_TRUE(confined.picture);
    EXPECT_EQ(confined.picture->Width(), 75);
    EXPECT_EQ(confined.picture->Height(), 100);
    ExpectQuadrants(*confined.picture, kTurnedClockwise, 40);
}

// ---- Hostile files -------------------------------------------------------------------------------

struct HostileCase {
    const char* name;
    std::function<QByteArray()> make;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

QByteArray Truncated(const QByteArray& bytes) { return bytes.left(bytes.size() * 2 / 3); }

// The first `keep` bytes, then noise to the original length.
QByteArray GarbageAfter(QByteArray bytes, qsizetype keep) {
    uint32_t state = 12345;
    for (qsizetype i = keep; i < bytes.size(); ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// The file type box of heif-enc's files, which the boxes that describe the picture follow.
qsizetype HeifBoxesStart() { return 28; }

const HostileCase kHostile[] = {
    {"heic_truncated", [] { return Truncated(Heic(QuadrantPng(400, 200))); }},
    {"heic_huge", [] { return WithHeifSize(Heic(QuadrantPng(400, 200)), 30000, 30000); }},
    {"heic_garbage", [] { return GarbageAfter(Heic(QuadrantPng(400, 200)), HeifBoxesStart()); }},
    {"avif_truncated", [] { return Truncated(Avif(QuadrantPng(400, 200))); }},
    {"avif_huge", [] { return WithHeifSize(Avif(QuadrantPng(400, 200)), 30000, 30000); }},
    {"jxl_truncated", [] { return Truncated(Jxl(QuadrantPng(400, 200))); }},
    {"jxl_huge", [] { return WithJxlSize(Jxl(QuadrantPng(400, 200)), 30000); }},
    {"jxl_garbage", [] { return GarbageAfter(Jxl(QuadrantPng(400, 200)), 24); }},
    {"dng_truncated",
     [] {
         DngPlan plan = QuadrantDng(1);
         plan.previewJpeg.clear();
         return Truncated(MakeDng(plan));
     }},
    {"dng_huge",
     [] {
         DngPlan plan = QuadrantDng(1);
         plan.claimedSize = QSize(30000, 20000);
         return MakeDng(plan);
     }},
    {"dng_garbage_preview_and_truncated_sensor",
     [] {
         DngPlan plan = QuadrantDng(1);
         plan.previewSize = QSize(400, 300);  // large enough to be chosen
         plan.previewJpeg = GarbageAfter(plan.previewJpeg, 2);
         return Truncated(MakeDng(plan));
     }},
};

class PhotoHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(PhotoHostile, RecognisedAndRefused) {
    const QByteArray bytes = GetParam().make();
    ASSERT_FALSE(bytes.isEmpty());
    const DecodeResult result = DecodeBytes(bytes, 128);
    EXPECT_TRUE(result.recognised);
    EXPECT_FALSE(result.picture);
}

INSTANTIATE_TEST_SUITE_P(Files, PhotoHostile, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A picture in Display P3 whose green is outside sRGB's gamut: the profile travels from the PNG
// into each file, and the decoded colours must match Qt's own conversion to sRGB.
TEST(PhotoColour, EmbeddedProfileIsHonoured) {
    QImage p3 = SolidImage(64, 32, QColor(40, 200, 60));
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QByteArray png = EncodeQt(p3, "png");
    const QColor expected = p3.convertedToColorSpace(QColorSpace(QColorSpace::SRgb)).pixelColor(0, 0);
    ASSERT_GT(ColourDistance(expected, QColor(40, 200, 60)), 20);  // the conversion shows
    for (const auto& [name, bytes, tolerance] : std::vector<std::tuple<const char*, QByteArray, int>>{
             {"heic", Heic(png), 12}, {"jxl lossless", Jxl(png, "0"), 3}, {"jxl lossy", Jxl(png), 12}}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(bytes.isEmpty());
        const DecodeResult result = DecodeBytes(bytes, 64);
        ASSERT_TRUE(result.picture);
        EXPECT_LE(ColourDistance(PixelAt(*result.picture, 32, 16), expected), tolerance)
            << PixelAt(*result.picture, 32, 16).name().toStdString() << " against " << expected.name().toStdString();
    }
}

}  // namespace
