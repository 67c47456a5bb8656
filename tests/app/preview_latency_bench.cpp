// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Benchmark, not a test: how long the window takes from selecting a 24-megapixel JPEG to showing
// its preview, through the real thumbnail layer (confined decoding worker included). Prints the
// first selection (the worker starts) and the following ones (the worker is running).
//   preview_latency_bench [SELECTIONS]
#include "app/main_window.h"
#include "app/thumbnail_to_picture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A photo-like 6000 x 4000 picture: smooth gradients with noise, so the JPEG is of a photo's size
// (several megabytes) rather than a flat colour's.
QImage PhotoLikeImage(int width, int height, int variant) {
    QImage image(width, height, QImage::Format_RGB32);
    uint32_t seed = 1 + variant;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 27) - 16;
            row[x] = qRgb(std::clamp(x * 255 / width + noise, 0, 255), std::clamp(y * 255 / height + noise, 0, 255),
                          std::clamp((x + y + variant * 977) * 127 / height % 256 - noise, 0, 255));
        }
    }
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir sandbox;
    // An empty thumbnail cache: every preview is decoded from the file.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(sandbox.filePath(QStringLiteral("cache"))));
    QApplication application(argc, argv);
    const int selections = argc > 1 ? std::max(2, std::atoi(argv[1])) : 21;

    // Two files, selected in turn, so every selection asks for a new picture.
    QStringList files;
    for (int i = 0; i < 2; ++i) {
        const QString path = sandbox.filePath(QStringLiteral("photo%1.jpg").arg(i));
        QImageWriter writer(path, "jpeg");
        writer.setQuality(90);
        if (!writer.write(PhotoLikeImage(6000, 4000, i))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        files << path;
    }
    std::printf("input: 6000 x 4000 JPEG, %lld bytes\n", static_cast<long long>(QFile(files[0]).size()));

    TUserDialogs dialogs;
    dialogs.ShowMessage = [](QWidget*, const QString&) {};
    TForm1 window(dialogs);
    window.show();
    for (const QString& file : files) window.AddToList(QFile::encodeName(file).toStdString());

    std::vector<double> times;
    for (int i = 0; i < selections; ++i) {
        QEventLoop loop;
        QObject::connect(&window, &TForm1::PreviewShown, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        window.ListView1->selectRow(i % 2);
        if (window.Previews->Pending()) loop.exec();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("first selection: %.1f ms\n", times[0]);
    std::vector<double> later(times.begin() + 1, times.end());
    std::sort(later.begin(), later.end());
    std::printf("next %zu selections: median %.1f ms, fastest %.1f ms, slowest %.1f ms\n", later.size(),
                later[later.size() / 2], later.front(), later.back());

    // The same pictures made directly on this thread: what the thumbnail layer itself costs, so
    // the difference is the window's own share.
    std::vector<double> direct;
    for (int i = 0; i < selections - 1; ++i) {
        QElapsedTimer clock;
        clock.start();
        MakeThumbnailImage(QFile::encodeName(files[i % 2]).toStdString(), 80);
        direct.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(direct.begin(), direct.end());
    std::printf("the thumbnail layer alone: median %.1f ms, fastest %.1f ms\n", direct[direct.size() / 2],
                direct.front());
    return window.StopBackgroundWork(1000) ? 0 : 1;
}
