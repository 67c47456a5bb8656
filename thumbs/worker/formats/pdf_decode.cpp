// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// PDF through poppler's Qt interface, reading the descriptor on demand rather than the whole file.
#include "thumbs/worker/formats/pdf_decode.h"

#include "thumbs/worker/decode.h"
#include "thumbs/worker/pixels/memory_estimate.h"
#include "thumbs/worker/pixels/picture_fit.h"

#include <memory>
#include <poppler-qt6.h>
#include <sys/stat.h>

namespace {

void Silence(const QString&, const QVariant&) {}

}  // namespace

DecodeOutcome DecodePdf(int fd, int side, const WorkerLimits& limits) {
    // poppler reports broken documents on the standard error, which only a worker started to
    // show it keeps.
    if (qEnvironmentVariableIsEmpty("PICTOLITH_WORKER_STDERR")) Poppler::setDebugErrorFunction(Silence, QVariant());
    struct stat info {};
    QFile file;
    if (fstat(fd, &info) != 0 || !OpenDevice(file, fd)) return Refused();
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(&file);
    if (!document || document->isLocked() || document->numPages() < 1) return Refused();
    std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page) return Refused();
    const QSizeF points = page->pageSizeF();  // 1/72 inch, the page's rotation applied
    const PictureSize target = FitVector(points.width(), points.height(), side);
    if (target.width <= 0) return Refused();
    if (!AdmitMemory(limits, PdfDecodeBytes(static_cast<uint64_t>(info.st_size), target.width, target.height)))
        return Refused();
    const double dpi = 72.0 * target.width / points.width();
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    DecodedPicture picture;
    picture.image = page->renderToImage(dpi, dpi);
    if (picture.image.isNull()) return Refused();
    return Picture(std::move(picture));
}
