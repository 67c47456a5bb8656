// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Quality figures for bench/compare-peers: each thumbnail against references made from the full
// picture by methods no tool here is built from, the aliasing left in a thumbnail of a zone plate,
// and how dark thin strokes stay in thumbnails of a text page and a line drawing.
//
//   thumb_quality compare SOURCE THUMB LANCZOS [THUMB LANCZOS]...
//       one line per THUMB: SSIM against an exact area average of SOURCE in stored values, SSIM
//       against LANCZOS (another program's Lanczos thumbnail of SOURCE at THUMB's size, read at
//       16 bits a channel when it was written so), and gradient energy against LANCZOS's (below 1
//       is softer, above 1 sharper or noisier)
//   thumb_quality darkest SOURCE THUMB...
//       one line per THUMB: the grey level below which its darkest hundredth of pixels lie, and
//       the same for the area average of SOURCE at THUMB's size
//   thumb_quality zoneplate OUT.png EDGE    writes an EDGE x EDGE grey zone plate
//   thumb_quality textpage OUT.png          writes a page of text: a bold heading, body text
//   thumb_quality drawing OUT.png           writes a line drawing: boxes, arrows, 2-3 px lines
//   thumb_quality aliasing EDGE THUMB...    one line per THUMB: standard deviation of the grey
//                                           levels where the plate's detail is finer than the
//                                           thumbnail's pixels (a perfect filter leaves it flat)
//
// The area average is exact: thumbnail pixel (x, y) is the mean of the source rectangle
// [x W / w, (x + 1) W / w) x [y H / h, (y + 1) H / h), pixels cut by its edges counted by the part
// inside, in the stored (gamma-encoded) values, as a viewer's eye averages a picture on screen.
// Each thumbnail gets a reference of its own size, so tools that round an edge differently are
// compared fairly.
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

QImage ReadImage(const char* path) {
    QImageReader reader(QString::fromLocal8Bit(path));
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(1);
    }
    return image;
}

QImage ReadRgb(const char* path) { return ReadImage(path).convertToFormat(QImage::Format_RGB888); }

// A picture as R, G, B doubles in the 0..255 range of its stored values.
struct Planes {
    int width = 0, height = 0;
    std::vector<double> values;  // (y * width + x) * 3 + channel
    double At(int x, int y, int c) const { return values[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)]; }
};

Planes PlanesOf(const QImage& rgb) {
    Planes out{rgb.width(), rgb.height(), {}};
    out.values.reserve(size_t(out.width) * size_t(out.height) * 3);
    for (int y = 0; y < out.height; ++y) {
        const uchar* line = rgb.constScanLine(y);
        out.values.insert(out.values.end(), line, line + size_t(out.width) * 3);
    }
    return out;
}

// A reference picture at the precision it was written in: one of 16 bits a channel keeps its
// fractions of an 8-bit level, so the reference is not itself rounded (or cut) to 8 bits.
Planes ReferencePlanes(const char* path) {
    const QImage image = ReadImage(path);
    if (image.depth() <= 32) return PlanesOf(image.convertToFormat(QImage::Format_RGB888));
    const QImage wide = image.convertToFormat(QImage::Format_RGBX64);
    Planes out{wide.width(), wide.height(), {}};
    out.values.reserve(size_t(out.width) * size_t(out.height) * 3);
    for (int y = 0; y < out.height; ++y) {
        const auto* line = reinterpret_cast<const QRgba64*>(wide.constScanLine(y));
        for (int x = 0; x < out.width; ++x) {
            out.values.push_back(line[x].red() / 257.0);
            out.values.push_back(line[x].green() / 257.0);
            out.values.push_back(line[x].blue() / 257.0);
        }
    }
    return out;
}

// For each of `to` positions along an edge, the source pixels its interval covers and the part
// of each it covers, divided by the interval's length.
std::vector<std::vector<std::pair<int, double>>> Spans(int from, int to) {
    std::vector<std::vector<std::pair<int, double>>> out(static_cast<size_t>(to));
    const double scale = double(from) / to;
    for (int i = 0; i < to; ++i) {
        const double left = i * scale, right = (i + 1) * scale;
        for (int j = int(std::floor(left)); j < right && j < from; ++j)
            out[size_t(i)].push_back({j, (std::min(right, j + 1.0) - std::max(left, double(j))) / scale});
    }
    return out;
}

// The exact area average of `source` at width x height, rows reduced first so only one reduced
// row of the source is held per source row.
Planes AreaAverage(const QImage& source, int width, int height) {
    const auto across = Spans(source.width(), width), down = Spans(source.height(), height);
    std::vector<double> rows(size_t(width) * 3 * size_t(source.height()), 0.0);
    for (int y = 0; y < source.height(); ++y) {
        const uchar* line = source.constScanLine(y);
        double* out = rows.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x)
            for (const auto& [j, w] : across[size_t(x)])
                for (int c = 0; c < 3; ++c) out[size_t(x) * 3 + size_t(c)] += w * line[size_t(j) * 3 + size_t(c)];
    }
    Planes out{width, height, std::vector<double>(size_t(width) * size_t(height) * 3, 0.0)};
    for (int y = 0; y < height; ++y)
        for (const auto& [j, w] : down[size_t(y)])
            for (size_t i = 0; i < size_t(width) * 3; ++i)
                out.values[size_t(y) * size_t(width) * 3 + i] += w * rows[size_t(j) * size_t(width) * 3 + i];
    return out;
}

// The mean structural similarity of two pictures of one size over their three channels: local
// means, variances and covariance under a Gaussian window of 1.5 pixels (11 taps), with the usual
// constants for 8-bit levels. 1 is identical.
double Ssim(const Planes& a, const Planes& b) {
    const int w = a.width, h = a.height;
    std::vector<double> kernel;
    for (int i = -5; i <= 5; ++i) kernel.push_back(std::exp(-i * i / (2 * 1.5 * 1.5)));
    double total = 0;
    for (double k : kernel) total += k;
    for (double& k : kernel) k /= total;
    // Separable blur with edges repeated.
    auto blur = [&](const std::vector<double>& in) {
        std::vector<double> across(in.size()), out(in.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0;
                for (int t = -5; t <= 5; ++t)
                    s += kernel[size_t(t + 5)] * in[size_t(y) * size_t(w) + size_t(std::clamp(x + t, 0, w - 1))];
                across[size_t(y) * size_t(w) + size_t(x)] = s;
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double s = 0;
                for (int t = -5; t <= 5; ++t)
                    s += kernel[size_t(t + 5)] * across[size_t(std::clamp(y + t, 0, h - 1)) * size_t(w) + size_t(x)];
                out[size_t(y) * size_t(w) + size_t(x)] = s;
            }
        return out;
    };
    constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    for (int c = 0; c < 3; ++c) {
        const size_t n = size_t(w) * size_t(h);
        std::vector<double> x(n), y(n), xx(n), yy(n), xy(n);
        for (size_t i = 0; i < n; ++i) {
            x[i] = a.values[i * 3 + size_t(c)];
            y[i] = b.values[i * 3 + size_t(c)];
            xx[i] = x[i] * x[i];
            yy[i] = y[i] * y[i];
            xy[i] = x[i] * y[i];
        }
        const auto mx = blur(x), my = blur(y), sxx = blur(xx), syy = blur(yy), sxy = blur(xy);
        for (size_t i = 0; i < n; ++i) {
            const double vx = sxx[i] - mx[i] * mx[i], vy = syy[i] - my[i] * my[i], cov = sxy[i] - mx[i] * my[i];
            sum += (2 * mx[i] * my[i] + c1) * (2 * cov + c2) / ((mx[i] * mx[i] + my[i] * my[i] + c1) * (vx + vy + c2));
        }
    }
    return sum / (3.0 * double(w) * h);
}

// Sum over pixels and channels of squared differences to the right and below neighbours.
double GradientEnergy(const Planes& p) {
    double sum = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            for (int c = 0; c < 3; ++c) {
                if (x + 1 < p.width) sum += std::pow(p.At(x + 1, y, c) - p.At(x, y, c), 2);
                if (y + 1 < p.height) sum += std::pow(p.At(x, y + 1, c) - p.At(x, y, c), 2);
            }
    return sum;
}

// The grey level below which the darkest hundredth of the pixels lie.
double DarkestPercentile(const Planes& p) {
    std::vector<double> greys;
    for (size_t i = 0; i < p.values.size(); i += 3)
        greys.push_back((p.values[i] + p.values[i + 1] + p.values[i + 2]) / 3);
    std::sort(greys.begin(), greys.end());
    return greys[greys.size() / 100];
}

int Compare(int argc, char** argv) {
    const QImage source = ReadRgb(argv[2]);
    for (int i = 3; i + 1 < argc; i += 2) {
        const Planes thumb = PlanesOf(ReadRgb(argv[i]));
        const Planes lanczos = ReferencePlanes(argv[i + 1]);
        if (lanczos.width != thumb.width || lanczos.height != thumb.height) {
            std::fprintf(stderr, "%s is %dx%d, %s %dx%d\n", argv[i], thumb.width, thumb.height, argv[i + 1],
                         lanczos.width, lanczos.height);
            return 1;
        }
        const Planes area = AreaAverage(source, thumb.width, thumb.height);
        std::printf("%.4f %.4f %.4f\n", Ssim(thumb, area), Ssim(thumb, lanczos),
                    GradientEnergy(thumb) / std::max(GradientEnergy(lanczos), 1e-9));
    }
    return 0;
}

int Darkest(int argc, char** argv) {
    const QImage source = ReadRgb(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const Planes thumb = PlanesOf(ReadRgb(argv[i]));
        std::printf("%.1f %.1f\n", DarkestPercentile(thumb),
                    DarkestPercentile(AreaAverage(source, thumb.width, thumb.height)));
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

// A letter-size page at 200 dots an inch: a bold heading, then paragraphs of 11-point body text,
// black on white as a scanned or printed document has it.
int TextPage(const char* path) {
    QImage page(1700, 2200, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::black);
    QFont heading(QStringLiteral("DejaVu Sans"));
    heading.setPixelSize(64);
    heading.setBold(true);
    painter.setFont(heading);
    painter.drawText(QRect(150, 150, 1400, 100), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quarterly Report"));
    QFont body(QStringLiteral("DejaVu Serif"));
    body.setPixelSize(31);
    painter.setFont(body);
    const QString words = QStringLiteral(
        "The results of the third quarter show steady growth in every region, with the northern "
        "offices ahead of their plan for the second time this year. Costs rose less than sales, "
        "so the margin widened by almost a point; the new warehouse opened on time and within its "
        "budget, and the first deliveries from it reached customers in the last week of the quarter. ");
    int y = 320;
    for (int paragraph = 0; paragraph < 5; ++paragraph) {
        const QRect box(150, y, 1400, 330);
        painter.drawText(box, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, words + words);
        y += 370;
    }
    return page.save(QString::fromLocal8Bit(path), "png") ? 0 : 1;
}

// A diagram: boxes joined by arrows, a grid of thin rules and a curve, all in lines 2 and 3
// pixels wide, with small labels.
int Drawing(const char* path) {
    QImage image(2000, 1500, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    for (int x = 100; x <= 1900; x += 120) painter.drawLine(x, 1000, x, 1400);
    for (int y = 1000; y <= 1400; y += 80) painter.drawLine(100, y, 1900, y);
    QFont label(QStringLiteral("DejaVu Sans"));
    label.setPixelSize(28);
    painter.setFont(label);
    for (int i = 0; i < 5; ++i) {
        const QRect box(120 + i * 370, 150 + (i % 2) * 300, 260, 160);
        painter.setPen(QPen(Qt::black, 3));
        painter.drawRect(box);
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("Stage %1").arg(i + 1));
        if (i < 4) {
            const QPointF from(box.right(), box.center().y()), to(box.right() + 110, 230 + ((i + 1) % 2) * 300);
            painter.drawLine(from, to);
            painter.drawLine(to, to + QPointF(-18, -10));
            painter.drawLine(to, to + QPointF(-18, 10));
        }
    }
    QPainterPath curve;
    curve.moveTo(100, 900);
    for (int x = 100; x <= 1900; x += 10) curve.lineTo(x, 800 - 120 * std::sin(x / 180.0) * std::exp(-x / 2500.0));
    painter.setPen(QPen(Qt::black, 3));
    painter.drawPath(curve);
    return image.save(QString::fromLocal8Bit(path), "png") ? 0 : 1;
}

int Aliasing(int argc, char** argv) {
    const int edge = std::atoi(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const QImage thumb = ReadRgb(argv[i]);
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
    // Drawing text needs fonts, and fonts a GUI application; no screen is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImageReader::setAllocationLimit(0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "compare" && argc >= 5 && argc % 2 == 1) return Compare(argc, argv);
    if (mode == "darkest" && argc >= 4) return Darkest(argc, argv);
    if (mode == "zoneplate" && argc == 4) return ZonePlate(argv[2], std::atoi(argv[3]));
    if (mode == "textpage" && argc == 3) return TextPage(argv[2]);
    if (mode == "drawing" && argc == 3) return Drawing(argv[2]);
    if (mode == "aliasing" && argc >= 4) return Aliasing(argc, argv);
    std::fprintf(stderr,
                 "usage: thumb_quality compare SOURCE THUMB LANCZOS... | darkest SOURCE THUMB... | "
                 "zoneplate OUT.png EDGE | textpage OUT.png | drawing OUT.png | aliasing EDGE THUMB...\n");
    return 2;
}
