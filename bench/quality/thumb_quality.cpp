// Quality figures for bench/compare-peers: each thumbnail against a reference made from the full
// picture by Lanczos-3 in linear light, and the aliasing left in a thumbnail of a zone plate.
//
//   thumb_quality compare SOURCE THUMB...   one line per THUMB: PSNR in dB, gradient energy ratio
//   thumb_quality zoneplate OUT.png EDGE    writes an EDGE x EDGE grey zone plate
//   thumb_quality aliasing EDGE THUMB...    one line per THUMB: standard deviation of the grey
//                                           levels where the plate's detail is finer than the
//                                           thumbnail's pixels (a perfect filter leaves it flat)
//
// The reference is computed in double precision with the kernel stretched by the scale, output
// pixel i centred on source coordinate (i + 0.5) * scale - 0.5, edges repeated. Each thumbnail
// gets a reference of its own size, so tools that round an edge differently are compared fairly.
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

double ToLinear(double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double ToSrgb(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return 255.0 * (v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055);
}

double Lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (std::abs(x) >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One axis's weights: for each output pixel, its source indices (edges repeated) and weights
// normalised to one.
struct Taps {
    std::vector<std::vector<std::pair<int, double>>> of;
};

Taps MakeTaps(int source, int target) {
    Taps taps;
    const double scale = double(source) / target, stretch = std::max(scale, 1.0), radius = 3.0 * stretch;
    taps.of.resize(size_t(target));
    for (int i = 0; i < target; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        double sum = 0;
        for (int j = int(std::floor(centre - radius)) + 1; j < centre + radius; ++j) {
            const double w = Lanczos3((j - centre) / stretch);
            taps.of[size_t(i)].push_back({std::clamp(j, 0, source - 1), w});
            sum += w;
        }
        for (auto& [index, w] : taps.of[size_t(i)]) w /= sum;
    }
    return taps;
}

// Planar linear-light RGB.
struct Linear {
    int width = 0, height = 0;
    std::vector<double> values;  // (y * width + x) * 3 + channel
};

Linear ReadLinear(const char* path) {
    QImageReader reader(QString::fromLocal8Bit(path));
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(1);
    }
    image = image.convertToFormat(QImage::Format_RGB888);
    double table[256];
    for (int i = 0; i < 256; ++i) table[i] = ToLinear(i);
    Linear out{image.width(), image.height(), {}};
    out.values.resize(size_t(out.width) * size_t(out.height) * 3);
    for (int y = 0; y < out.height; ++y) {
        const uchar* line = image.constScanLine(y);
        for (int i = 0; i < out.width * 3; ++i) out.values[size_t(y) * size_t(out.width) * 3 + size_t(i)] = table[line[i]];
    }
    return out;
}

// The reference thumbnail as 8-bit-range sRGB values (not rounded).
std::vector<double> Reference(const Linear& in, int width, int height) {
    const Taps across = MakeTaps(in.width, width), down = MakeTaps(in.height, height);
    std::vector<double> rows(size_t(width) * size_t(in.height) * 3, 0.0);
    for (int y = 0; y < in.height; ++y) {
        const double* line = in.values.data() + size_t(y) * size_t(in.width) * 3;
        for (int x = 0; x < width; ++x) {
            double* out = rows.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
            for (const auto& [j, w] : across.of[size_t(x)])
                for (int c = 0; c < 3; ++c) out[c] += w * line[size_t(j) * 3 + size_t(c)];
        }
    }
    std::vector<double> out(size_t(width) * size_t(height) * 3, 0.0);
    for (int y = 0; y < height; ++y)
        for (const auto& [j, w] : down.of[size_t(y)])
            for (size_t i = 0; i < size_t(width) * 3; ++i)
                out[size_t(y) * size_t(width) * 3 + i] += w * rows[size_t(j) * size_t(width) * 3 + i];
    for (double& v : out) v = ToSrgb(v);
    return out;
}

QImage ReadThumb(const char* path) {
    QImage image(QString::fromLocal8Bit(path));
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(1);
    }
    return image.convertToFormat(QImage::Format_RGB888);
}

// Sum over pixels and channels of squared differences to the right and below neighbours.
template <typename At>
double GradientEnergy(int width, int height, At at) {
    double sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                if (x + 1 < width) sum += std::pow(at(x + 1, y, c) - at(x, y, c), 2);
                if (y + 1 < height) sum += std::pow(at(x, y + 1, c) - at(x, y, c), 2);
            }
    return sum;
}

int Compare(int argc, char** argv) {
    const Linear source = ReadLinear(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const QImage thumb = ReadThumb(argv[i]);
        const int w = thumb.width(), h = thumb.height();
        const std::vector<double> ref = Reference(source, w, h);
        auto ours = [&](int x, int y, int c) { return double(thumb.constScanLine(y)[x * 3 + c]); };
        auto theirs = [&](int x, int y, int c) { return ref[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)]; };
        double squared = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) squared += std::pow(ours(x, y, c) - std::round(theirs(x, y, c)), 2);
        const double mse = squared / (double(w) * h * 3);
        const double psnr = mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
        const double gradient = GradientEnergy(w, h, ours) / std::max(GradientEnergy(w, h, theirs), 1e-9);
        std::printf("%.3f %.4f\n", psnr, gradient);
    }
    return 0;
}

// Grey level 127.5 + 127.5 cos(pi r^2 / edge): the local frequency is r / edge cycles per pixel,
// reaching the source's own Nyquist limit at the inscribed circle.
int ZonePlate(const char* path, int edge) {
    QImage image(edge, edge, QImage::Format_Grayscale8);
    const double c = (edge - 1) / 2.0;
    for (int y = 0; y < edge; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < edge; ++x) {
            const double r2 = (x - c) * (x - c) + (y - c) * (y - c);
            line[x] = uchar(std::lround(127.5 + 127.5 * std::cos(std::numbers::pi * r2 / edge)));
        }
    }
    return image.save(QString::fromLocal8Bit(path), "png") ? 0 : 1;
}

int Aliasing(int argc, char** argv) {
    const int edge = std::atoi(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const QImage thumb = ReadThumb(argv[i]);
        const double scale = double(edge) / thumb.width();
        // Source frequencies above twice the thumbnail's Nyquist limit (0.5 / scale cycles per
        // source pixel) lie beyond any kernel's transition band; the plate itself is clean
        // within the inscribed circle.
        const double inner = 2.0 * 0.5 / scale * edge, outer = edge / 2.0;
        double sum = 0, sum2 = 0;
        long count = 0;
        for (int y = 0; y < thumb.height(); ++y)
            for (int x = 0; x < thumb.width(); ++x) {
                const double sx = (x + 0.5) * scale - edge / 2.0, sy = (y + 0.5) * scale - edge / 2.0;
                const double r = std::hypot(sx, sy);
                if (r < inner || r > outer - 3 * scale) continue;
                const uchar* p = thumb.constScanLine(y) + x * 3;
                const double v = (p[0] + p[1] + p[2]) / 3.0;
                sum += v;
                sum2 += v * v;
                ++count;
            }
        const double mean = sum / std::max(count, 1L);
        std::printf("%.3f\n", std::sqrt(std::max(0.0, sum2 / std::max(count, 1L) - mean * mean)));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QImageReader::setAllocationLimit(0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "compare" && argc >= 4) return Compare(argc, argv);
    if (mode == "zoneplate" && argc == 4) return ZonePlate(argv[2], std::atoi(argv[3]));
    if (mode == "aliasing" && argc >= 4) return Aliasing(argc, argv);
    std::fprintf(stderr, "usage: thumb_quality compare SOURCE THUMB... | zoneplate OUT.png EDGE | aliasing EDGE THUMB...\n");
    return 2;
}
