// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// SVG documents, plain or gzip-compressed, made self-contained and drawn to fill the square.
#include "thumbs/worker/formats/svg_decode.h"

#include "thumbs/worker/formats/fd_read.h"
#include "thumbs/worker/formats/format_sniff.h"
#include "thumbs/worker/pixels/memory_estimate.h"
#include "thumbs/worker/pixels/picture_fit.h"
#include "thumbs/worker/formats/svg_cleaner.h"

#include <QPainter>
#include <QSvgRenderer>

namespace {

// The whole file, refused when it is longer than `limit`.
std::optional<QByteArray> ReadAll(int fd, qsizetype limit) {
    QByteArray data;
    char chunk[65536];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ReadSome(fd, uint64_t(offset), chunk, sizeof chunk);
        if (got < 0) return std::nullopt;
        if (got == 0) return data;
        if (data.size() + got > limit) return std::nullopt;
        data.append(chunk, got);
        offset += got;
    }
}

std::optional<QImage> RenderSvg(bool compressed, int fd, int side, const WorkerLimits& limits) {
    std::optional<QByteArray> text = ReadAll(fd, limits.maxSvgBytes);
    if (!text) return std::nullopt;
    if (compressed) {
        text = InflateGzip(*text, limits.maxSvgBytes);
        if (!text ||
            !LooksLikeSvg(reinterpret_cast<const uint8_t*>(text->constData()), static_cast<size_t>(text->size())))
            return std::nullopt;
    }
    // The drawing is at most side x side, whatever the document's own size.
    if (!AdmitMemory(limits, SvgDecodeBytes(static_cast<uint64_t>(text->size()), side, side))) return std::nullopt;
    std::optional<QByteArray> clean = StripExternalReferences(*text);
    text.reset();
    if (!clean) return std::nullopt;
    QSvgRenderer renderer;
    if (!renderer.load(*clean) || !renderer.isValid()) return std::nullopt;
    QSizeF nominal = renderer.defaultSize();
    if (nominal.isEmpty()) nominal = renderer.viewBoxF().size();
    const PictureSize target = FitVector(nominal.width(), nominal.height(), side);
    if (target.width <= 0) return std::nullopt;
    QImage image(target.width, target.height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(0, 0, target.width, target.height));
    painter.end();
    return image;
}

DecodeOutcome Drawn(std::optional<QImage> image) {
    if (!image) return Refused();
    DecodedPicture picture;
    picture.image = std::move(*image);
    return Picture(std::move(picture));
}

}  // namespace

// A gzip stream holds an SVG document when its first inflated bytes look like one; anything
// else compressed is not ours to decode.
bool GzipHoldsSvg(int fd) {
    char compressed[65536];
    const ssize_t got = ReadUpTo(fd, 0, compressed, sizeof compressed);
    if (got <= 0) return false;
    const QByteArray head = InflateGzipHead(QByteArray(compressed, got), static_cast<qsizetype>(kSniffBytes));
    return LooksLikeSvg(reinterpret_cast<const uint8_t*>(head.constData()), static_cast<size_t>(head.size()));
}

DecodeOutcome DecodeSvg(int fd, int side, const WorkerLimits& limits) {
    return Drawn(RenderSvg(false, fd, side, limits));
}

DecodeOutcome DecodeSvgGzip(int fd, int side, const WorkerLimits& limits) {
    return Drawn(RenderSvg(true, fd, side, limits));
}
