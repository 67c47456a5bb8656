// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Photos of tens of megapixels in the modern formats, made by Debian's encoders from one picture
// drawn here: each gets its picture through the confined layer, near ImageMagick's reduction of
// the source, and the memory each decoder asks for is checked against the peak it really reaches.
#include "fixtures.h"
#include "thumbs/sandbox/sanitizer_build.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/worker_limits.h"
#include "tool_fixtures.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kMB = uint64_t{1} << 20;
constexpr int kSide = 256;

// A 24-megapixel camera's frame: smooth ramps under slow waves and a few hard-edged patches of
// saturated colour, so a wrong colour conversion, a turned or shifted picture, or a missing part
// shows against the reference, while the encoders' fastest settings keep their work short.
QImage PhotoLike(int width, int height, bool alpha) {
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double v = double(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            int r = int(255 * u), g = int(255 * v), b = int(128 + 100 * std::sin(u * 19) * std::cos(v * 13));
            if (u > 0.1 && u < 0.3 && v > 0.2 && v < 0.5) r = 230, g = 30, b = 40;
            if (u > 0.6 && u < 0.9 && v > 0.6 && v < 0.8) r = 20, g = 40, b = 220;
            const int a = alpha ? 255 - int(127 * u) : 255;
            line[x] = qRgba(r, g, b, a);
        }
    }
    return image;
}

// PSNR of our thumbnail against ImageMagick's resize of the source PNG to the same size, laid over
// white as ours is.
double PsnrAgainstImageMagick(const FinishedPicture& ours, const QByteArray& png) {
    const std::string size = std::to_string(ours.width) + "x" + std::to_string(ours.height) + "!";
    const QImage theirs = QImage::fromData(EncodeWithTool({"/usr/bin/convert", "in.png", "-resize", size, "-background",
                                                           "white", "-flatten", "out.png"},
                                                          png, "in.png", "out.png"))
                              .convertToFormat(QImage::Format_RGB32);
    if (theirs.width() != ours.width || theirs.height() != ours.height) return 0;
    double squared = 0;
    for (int y = 0; y < ours.height; ++y) {
        for (int x = 0; x < ours.width; ++x) {
            const QColor a = PixelAt(ours, x, y);
            const QRgb b = theirs.pixel(x, y);
            for (const auto& [p, q] : {std::pair{a.red(), qRed(b)}, {a.green(), qGreen(b)}, {a.blue(), qBlue(b)}})
                squared += double(p - q) * double(p - q);
        }
    }
    const double mean = squared / (3.0 * ours.width * ours.height);
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// A size in bytes from /proc/self/status ("VmRSS:", the resident size; "VmHWM:", its peak, which
// ResetPeak brings down to the present size).
uint64_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = field;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
    }
    return 0;
}

uint64_t ResidentPeak() { return StatusBytes("VmHWM:"); }
uint64_t Resident() { return StatusBytes("VmRSS:"); }

bool ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return clear.good();
}

struct LargeCase {
    const char* name;
    std::vector<std::string> encode;  // reads in.png, writes out
    int width = 6000;
    int height = 4000;
    bool alpha = false;
    double psnr = 30;  // the least PSNR against ImageMagick's resize of the source
    // How far the ask may exceed the peak: an estimate covers the costliest way a file of its
    // kind may be coded, which takes more than the encoder's fastest setting does here.
    double slack = 1.5;
};

void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

const LargeCase kLargeCases[] = {
    {"jxl_lossy", {"cjxl", "-d", "1", "-e", "3", "in.png", "out"}},
    // Lossless pictures of the default effort hold twice what those of the fastest one do.
    {"jxl_lossless", {"cjxl", "-d", "0", "-e", "1", "in.png", "out"}, 6000, 4000, false, 30, 2.0},
    // Transparency takes libjxl three times the memory: 12 megapixels fit in a grant, 24 do not.
    {"jxl_lossy_alpha", {"cjxl", "-d", "1", "-e", "3", "in.png", "out"}, 4000, 3000, true},
    {"avif_420", {"avifenc", "-s", "10", "-j", "2", "-y", "420", "in.png", "out"}},
    {"avif_444", {"avifenc", "-s", "10", "-j", "2", "in.png", "out"}},
    {"avif_10bit", {"avifenc", "-s", "10", "-j", "2", "-d", "10", "in.png", "out"}},
    {"heic", {"heif-enc", "-q", "80", "in.png", "-o", "out"}},
};

class LargePhoto : public ::testing::TestWithParam<LargeCase> {
protected:
    // Each source drawn and encoded once for the whole table.
    static QByteArray Source(const LargeCase& c) {
        QByteArray& png = c.alpha ? alphaPng_ : opaquePng_;
        if (png.isEmpty()) png = EncodeQt(PhotoLike(c.width, c.height, c.alpha), "png", 90);
        return png;
    }
    static QByteArray opaquePng_, alphaPng_;
};
QByteArray LargePhoto::opaquePng_, LargePhoto::alphaPng_;

// What the decoder asks for covers the resident peak it reaches (the fence allows a margin for
// thread stacks and the allocator's rounding), and is an estimate of it, not a blanket ceiling;
// then the picture comes through the confined layer, granted from the run's budget.
TEST_P(LargePhoto, GetsItsPictureWithinAnHonestEstimate) {
    const LargeCase& c = GetParam();
    const QByteArray png = Source(c);
    ASSERT_FALSE(png.isEmpty());
    const QByteArray file = EncodeWithTool(c.encode, png, "in.png", "out");
    ASSERT_FALSE(file.isEmpty()) << "the encoder failed";

    const int fd = memfd_create("large", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, file.constData(), size_t(file.size())), file.size());
    uint64_t asked = 0;
    WorkerLimits limits;
    limits.reserveMemory = [&](uint64_t bytes) {
        asked = std::max(asked, bytes);
        return true;
    };
    ASSERT_TRUE(ResetPeak());
    const uint64_t before = Resident();
    const DecodeResult inProcess = DecodeInput(fd, kSide, Background{}, limits, false);
    const uint64_t peak = ResidentPeak() - before;
    close(fd);
    ASSERT_TRUE(inProcess.picture);
    // AddressSanitizer adds its shadow and redzones to every allocation: the peak says nothing
    // of the libraries' own needs there.
    if (!kAddressSanitizer) {
        EXPECT_LE(peak, asked + 48 * kMB) << "peak " << peak / kMB << " MB, asked " << asked / kMB << " MB";
        EXPECT_LE(asked, uint64_t(double(peak) * c.slack) + 64 * kMB)
            << "peak " << peak / kMB << " MB, asked " << asked / kMB << " MB";
    }
    EXPECT_LE(asked, worker_protocol::kMaxGrant);

    // The confined decode meets the time limits, which are set for the optimised build: under
    // AddressSanitizer the largest of these decodes run two to three times longer and, on a
    // loaded machine, past them (the limits' own tests run in the optimised build only too).
    if (kAddressSanitizer) GTEST_SKIP() << "the confined decode is timed in the optimised build only";
    const FixtureDir dir;
    const std::string path = dir.Write(std::string("photo.") + c.name, file);
    const std::optional<TBitmap> confined = ConfinedPicture(path, kSide, RGBColor(255, 255, 255));
    ASSERT_TRUE(confined) << "the icon, not the picture";
    EXPECT_EQ(confined->Width(), inProcess.picture->width);
    EXPECT_EQ(confined->Height(), inProcess.picture->height);
    EXPECT_GE(PsnrAgainstImageMagick(*inProcess.picture, png), c.psnr);
}

INSTANTIATE_TEST_SUITE_P(Formats, LargePhoto, ::testing::ValuesIn(kLargeCases),
                         [](const ::testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

}  // namespace
