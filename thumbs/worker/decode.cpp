// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// One input through the worker: its format from its first bytes (the format table), that format's
// decoder, then the picture fitted, oriented, converted to sRGB and composited.
#include "thumbs/worker/decode.h"

#include "thumbs/worker/formats/byte_order.h"
#include "thumbs/worker/formats/fd_read.h"
#include "thumbs/worker/format_table.h"
#include "thumbs/worker/pixels/lanczos.h"
#include "thumbs/worker/formats/qt_raster_decode.h"
#include "thumbs/worker/formats/text_page.h"

#include <QColorSpace>
#include <QFile>
#include <QGuiApplication>
#include <QTransform>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The worker's memory file for embedded pictures; -1 where none was handed over.
std::atomic<int> embeddedPictureFile{-1};

bool ReadHead(int fd, std::vector<uint8_t>& head) {
    head.resize(kSniffBytes);
    const ssize_t got = ReadUpTo(fd, 0, head.data(), head.size());
    if (got <= 0) return false;
    head.resize(static_cast<size_t>(got));
    return true;
}

QImage Oriented(const QImage& image, int orientation) {
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    case 5: return image.mirrored(false, true).transformed(QTransform().rotate(90));  // transpose
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.mirrored(true, false).transformed(QTransform().rotate(90));  // transverse
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

// A mean over one decoded pixel's block passes a frequency f (cycles per decoded pixel) at
// sinc(f), about 1 - (pi f)^2 / 6; a three-tap sharpening -c, 1 + 2c, -c gives back about
// 1 + 4 c (pi f)^2, so c = 1/24 restores the blocks' softening across the thumbnail's band.
constexpr double kBoxCompensation = 1.0 / 24;

uint8_t Over(int premultiplied, int alpha, int background) {
    return static_cast<uint8_t>(std::min(255, premultiplied + (background * (255 - alpha) + 127) / 255));
}

}  // namespace

std::optional<PngChunks> ScanPngChunks(int fd, uint64_t fileBytes) {
    // Chunks: 4-byte length, 4-byte type, data, 4-byte CRC. iCCP counts only before IDAT.
    PngChunks chunks;
    bool pixelsSeen = false;
    uint64_t offset = 8;
    for (int chunk = 0; chunk < 65536; ++chunk) {
        uint8_t header[8];
        if (offset + 12 > fileBytes || pread(fd, header, sizeof header, static_cast<off_t>(offset)) != 8) break;
        const uint64_t end = offset + 12 + BE32(header);
        if (end > fileBytes) break;
        if (std::memcmp(header + 4, "IEND", 4) == 0) return chunks;
        if (std::memcmp(header + 4, "IDAT", 4) == 0) pixelsSeen = true;
        if (!pixelsSeen && std::memcmp(header + 4, "iCCP", 4) == 0) chunks.iccProfile = true;
        offset = end;
    }
    return std::nullopt;
}

FinishedPicture FinishPicture(QImage image, int orientation, int side, Background background, PictureSize full,
                              double reduction, bool blockAverages) {
    const QColorSpace space = image.colorSpace();
    const bool alpha = image.hasAlphaChannel();
    image = image.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (full.width <= 0 || full.height <= 0 || !(reduction > 0)) {
        full = {image.width(), image.height()};
        reduction = 1;
    }
    const PictureSize target = FitWithin(full.width, full.height, side);
    if (target.width != image.width() || target.height != image.height()) {
        // RGB32 keeps 0xFF in its fourth byte, so both forms go through the same four channels.
        QImage scaled(target.width, target.height, image.format());
        if (scaled.isNull()) return {};
        ResampleRgba(image.constBits(), image.width(), image.height(), image.bytesPerLine(), full.width / reduction,
                     full.height / reduction, scaled.bits(), target.width, target.height, scaled.bytesPerLine(),
                     blockAverages ? kBoxCompensation : 0.0);
        image = std::move(scaled);
    }
    image = Oriented(image, orientation);
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
        image.setColorSpace(space);
        image.convertToColorSpace(QColorSpace::SRgb);
        image = image.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    }

    FinishedPicture picture;
    picture.width = image.width();
    picture.height = image.height();
    picture.bgr.resize(size_t(picture.width) * size_t(picture.height) * 3);
    uint8_t* out = picture.bgr.data();
    for (int y = 0; y < picture.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < picture.width; ++x, out += 3) {
            const QRgb pixel = line[x];
            if (!alpha) {
                out[0] = static_cast<uint8_t>(qBlue(pixel));
                out[1] = static_cast<uint8_t>(qGreen(pixel));
                out[2] = static_cast<uint8_t>(qRed(pixel));
            } else {
                const int a = qAlpha(pixel);
                out[0] = Over(qBlue(pixel), a, background.b);
                out[1] = Over(qGreen(pixel), a, background.g);
                out[2] = Over(qRed(pixel), a, background.r);
            }
        }
    }
    return picture;
}

namespace {

// Text (in SVG pictures, PDF pages and text files) needs fonts, and fonts a GUI application
// object. Starting one (the platform plugin, the font configuration) is a good part of a
// worker's start, so a worker starts it with the first file that draws text; what it maps stays
// for the worker's life, outside the file's memory. Tests bring their own.
void StartFonts(const WorkerLimits& limits) {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "pictolith-thumb-worker";
    static char* argv[] = {name, nullptr};
    MapForTheWorker(limits, [] { new QGuiApplication(argc, argv); });
}

// The row's decoder, with fonts started first where it draws text.
DecodeOutcome DecodeAs(const Format& format, int fd, int side, const WorkerLimits& limits) {
    if (format.drawsText) StartFonts(limits);
    return RunDecoder(format, fd, side, limits);
}

}  // namespace

DecodeResult DecodeInput(int fd, int side, Background background, const WorkerLimits& limits, bool text) {
    DecodeResult result;
    std::vector<uint8_t> head;
    if (!ReadHead(fd, head)) return result;
    const Format* format = SniffedRow(head.data(), head.size());
    if (format && format->confirm && !format->confirm(fd)) format = nullptr;
    DecodeOutcome outcome;
    if (!format) {
        if (!text) return result;
        StartFonts(limits);
        outcome = DrawTextPage(fd, side, limits);
    } else {
        outcome = DecodeAs(*format, fd, side, limits);
    }
    result.recognised = outcome.recognised;
    if (DecodedPicture* picture = outcome.picture ? &*outcome.picture : nullptr) {
        result.picture = FinishPicture(std::move(picture->image), picture->orientation, side, background, picture->full,
                                       picture->reduction, picture->blockAverages);
    }
    return result;
}

DecodeOutcome DecodeEmbeddedImage(const QByteArray& bytes, int side, const WorkerLimits& limits) {
    const Format* format = SniffedRow(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                      std::min<size_t>(static_cast<size_t>(bytes.size()), kSniffBytes));
    if (!format || format->container) return Refused();
    if (!AdmitMemory(limits, static_cast<uint64_t>(bytes.size()))) return Refused();
    // The decoders read from a descriptor: a memory file gives them one. The worker's is the one
    // it was handed, emptied again after each picture (what it holds counts as its memory);
    // programs that decode in-process make their own.
    const int shared = embeddedPictureFile.load();
    const int fd = shared >= 0 ? shared : memfd_create("embedded", MFD_CLOEXEC);
    if (fd < 0) return Refused();
    const auto done = [&](DecodeOutcome outcome) {
        if (shared < 0)
            close(fd);
        else if (ftruncate(fd, 0) != 0)
            embeddedPictureFile.store(-1);  // never again a file that cannot be emptied
        return outcome;
    };
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return done(Refused());
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t put = write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        written += put;
    }
    if (written != bytes.size() || (format->confirm && !format->confirm(fd))) return done(Refused());
    DecodeOutcome outcome = DecodeAs(*format, fd, side, limits);
    outcome.recognised = true;
    return done(std::move(outcome));
}

void UseEmbeddedPictureFile(int fd) { embeddedPictureFile.store(fd); }

std::optional<FinishedPicture> DecodeCachedThumbnail(int fd, const QByteArray& uri, int64_t mtime, int64_t fileSize,
                                                     int side, Background background, const WorkerLimits& limits) {
    std::vector<uint8_t> head;
    if (!ReadHead(fd, head) || !IsPng(head.data(), head.size())) return std::nullopt;
    // Read whole: the keys may sit anywhere among the chunks, and cached pictures are small.
    struct stat info {};
    const uint64_t fileBytes = fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    // libpng, under Qt's reader, allocates what a chunk says it holds before reading it.
    const std::optional<PngChunks> chunks = ScanPngChunks(fd, fileBytes);
    if (!chunks) return std::nullopt;
    std::optional<QImage> image = ReadWithQt(fd, fileBytes, "png", side, limits, false);
    if (!image) return std::nullopt;

    const QString entryUri = image->text(QStringLiteral("Thumb::URI"));
    if (entryUri.isEmpty() || entryUri != QString::fromUtf8(uri)) return std::nullopt;
    bool ok = false;
    const qlonglong entryMTime = image->text(QStringLiteral("Thumb::MTime")).trimmed().toLongLong(&ok);
    if (!ok || entryMTime != mtime) return std::nullopt;
    const QString sizeText = image->text(QStringLiteral("Thumb::Size")).trimmed();
    if (!sizeText.isEmpty()) {
        const qlonglong entrySize = sizeText.toLongLong(&ok);
        if (!ok || entrySize != fileSize) return std::nullopt;
    }
    if (!chunks->iccProfile) image->setColorSpace(QColorSpace());
    return FinishPicture(std::move(*image), 1, side, background);
}

bool OpenDevice(QFile& file, int fd) {
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    return file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
}
