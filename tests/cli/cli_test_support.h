// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What the tests of pictolith-cli as a program share: pictures made in code, the thumbnail
// maker's own picture to compare outputs with, running the program, and the fixture's private
// folders with the environment pointed into them.
#pragma once

#include "export/collection.h"
#include "imageio/image_io.h"
#include "thumbs/file_thumb.h"
#include "tests/export/test_files.h"
#include "tests/export/test_process.h"
#include "tests/support/restore_guard.h"
#include "tests/support/text_without_picture.h"
#include "tests/support/writer_checks.h"

#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

inline QString Q(const std::string& path) {
    return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
}

inline void MakeImage(const std::string& path, int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(Q(path), "PNG")) << path;
}

// Some tests read a photo's own pixels back; they need a thumbnail maker that decodes images
// rather than one that gives every file its type's icon.
inline bool ThumbnailMakerDecodesImages(const std::string& folder) {
    const std::string probe = folder + "/decode-probe.png";
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    if (!image.save(Q(probe), "PNG")) return false;
    TImageView view;
    ThumbnailToImage(probe, 128, view);
    const TBitmap* picture = view.GetIO()->GetBitmap();
    unlink(probe.c_str());
    return picture != nullptr && picture->Width() == 40 && picture->Height() == 30;
}

// The thumbnail maker's own picture of a file, to compare a written file with.
inline QImage ThumbnailPicture(const std::string& path, int size) {
    TImageView view;
    ThumbnailToImage(path, size, view);
    const TBitmap& bitmap = *view.GetIO()->GetBitmap();
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TIOColorBGR c = bitmap.PixelColor(x, y);
            image.setPixel(x, y, qRgb(c.R, c.G, c.B));
        }
    }
    return image;
}

inline TRun RunCli(const std::vector<std::string>& args, const TRunOptions& options = {}) {
    std::vector<std::string> argv = {PICTOLITH_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, options);
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.Path().empty());
        // Reachable by the unprivileged user some tests run as.
        ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
        environment.Set("XDG_CACHE_HOME", root / "cache");
        environment.Set("XDG_DATA_HOME", root / "data");
        ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    }

    TEnvironmentGuard environment;
    TTempDir root;
    std::string in = root / "in";
    std::string out = root / "out";
};

}  // namespace
