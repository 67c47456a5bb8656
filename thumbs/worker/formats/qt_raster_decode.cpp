// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Qt's image readers for the plain rasters whose files it reads well (GIF, WebP) and for the
// TIFF samples libtiff cannot turn into colours. Only the plugin of the sniffed format is used.
#include "thumbs/worker/formats/qt_raster_decode.h"

#include "thumbs/worker/decode.h"
#include "thumbs/worker/formats/exif_orientation.h"
#include "thumbs/worker/pixels/memory_estimate.h"
#include "thumbs/worker/pixels/picture_fit.h"

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <sys/stat.h>

namespace {

int BitsPerPixel(QImage::Format format) {
    // A plugin that does not say how it stores the picture may take the widest form.
    return format == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(format).bitsPerPixel();
}

// Qt's plugins refuse, on their own, a picture above what this decode was allowed.
void LimitQtAllocation(const WorkerLimits& limits, uint64_t allowed) {
    const uint64_t bytes = std::min(std::max(allowed, limits.baseAllowance), limits.memoryBudget);
    QImageReader::setAllocationLimit(static_cast<int>((bytes + (uint64_t{1} << 20) - 1) >> 20));
}

}  // namespace

std::optional<QImage> ReadWithQt(int fd, uint64_t fileBytes, const char* format, int side, const WorkerLimits& limits,
                                 bool scaled) {
    QFile file;
    if (!OpenDevice(file, fd)) return std::nullopt;
    QImageReader reader(&file, format);
    // Only the plugin of the sniffed format may look at the data.
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return std::nullopt;
    const QSize full = reader.size();
    // A plugin that cannot tell the size before reading may need anything up to the budget.
    uint64_t need = limits.memoryBudget;
    if (full.isValid()) {
        if (full.isEmpty()) return std::nullopt;
        need = QtReadBytes(full.width(), full.height(), BitsPerPixel(reader.imageFormat()), side, fileBytes);
        // Plugins that can decode at a reduced size (WebP) do so; the others shrink after reading.
        // The reader applies the orientation after scaling; the square box makes that the same.
        const PictureSize floor = ShrinkOnLoadFloor(full.width(), full.height(), side);
        if (scaled && (floor.width != full.width() || floor.height != full.height()))
            reader.setScaledSize(QSize(floor.width, floor.height));
    }
    if (!AdmitMemory(limits, need)) return std::nullopt;
    LimitQtAllocation(limits, need);
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    return image;
}

namespace {

DecodeOutcome ReadFile(int fd, const char* format, int side, const WorkerLimits& limits) {
    struct stat info {};
    const uint64_t fileBytes = fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    std::optional<QImage> image = ReadWithQt(fd, fileBytes, format, side, limits, true);
    if (!image) return Refused();
    DecodedPicture picture;
    picture.image = std::move(*image);
    return Picture(std::move(picture));
}

}  // namespace

void ApplyDecoderLimits(const WorkerLimits& limits) { LimitQtAllocation(limits, limits.memoryBudget); }

DecodeOutcome DecodeGifWithQt(int fd, int side, const WorkerLimits& limits) {
    return ReadFile(fd, "gif", side, limits);
}

DecodeOutcome DecodeTiffWithQt(int fd, int side, const WorkerLimits& limits) {
    return ReadFile(fd, "tiff", side, limits);
}

DecodeOutcome DecodeWebPWithQt(int fd, int side, const WorkerLimits& limits) {
    DecodeOutcome outcome = ReadFile(fd, "webp", side, limits);
    // Qt's WebP reader leaves the EXIF orientation to the caller.
    if (outcome.picture) outcome.picture->orientation = WebPOrientation(fd);
    return outcome;
}
