// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Pictures inside packages, read through libarchive: what the package is decides which entry
// holds its picture (an ebook's cover, an office document's stored thumbnail, a comic's first
// page, a zipped FictionBook's cover), and only the entries that lead to it are read.
#include "thumbs/worker/formats/book_decode.h"

#include "thumbs/worker/formats/book_kinds.h"
#include "thumbs/worker/decode.h"
#include "thumbs/worker/formats/fd_read.h"
#include "thumbs/worker/format_table.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace {

const Entry* FirstWithSuffix(const PackageReader& reader, const char* suffix) {
    for (const Entry& entry : reader.Entries()) {
        if (entry.name.endsWith(QLatin1String(suffix), Qt::CaseInsensitive) && !IsHidden(entry.name)) return &entry;
    }
    return nullptr;
}

// Which package the archive is, and the entry that holds its picture.
DecodeOutcome DecodePackage(PackageReader& reader, int side, const WorkerLimits& limits) {
    if (!reader.List()) return Refused();
    QString mimetype;
    if (const Entry* entry = reader.Find(QStringLiteral("mimetype"))) {
        const std::optional<QByteArray> bytes = ReadPart(reader, *entry, kMaxMimetypeBytes);
        if (!bytes) return Refused();
        mimetype = QString::fromLatin1(*bytes).trimmed();
    }
    // Office thumbnails may be drawings in formats not read here; those files keep their icon.
    bool office = false;
    Pick pick;
    if (mimetype == QLatin1String("application/epub+zip") || reader.Find(QStringLiteral("META-INF/container.xml"))) {
        pick = EpubCover(reader);
    } else if (mimetype.startsWith(QLatin1String("application/vnd.oasis.opendocument."))) {
        office = true;
        pick = OpenDocumentThumbnail(reader);
    } else if (reader.Find(QStringLiteral("[Content_Types].xml")) && reader.Find(QStringLiteral("_rels/.rels"))) {
        office = true;
        pick = OfficeXmlThumbnail(reader);
    } else if (reader.Find(QStringLiteral("META-INF/MANIFEST.MF")) ||
               reader.Find(QStringLiteral("AndroidManifest.xml"))) {
        // Program packages carry icons and artwork, not a picture of themselves.
        return NotOurs();
    } else {
        pick = FirstPage(reader);
        if (pick.search == Search::None) {
            // A FictionBook sent zipped.
            if (const Entry* book = FirstWithSuffix(reader, ".fb2")) {
                QByteArray bytes;
                if (reader.Read(*book, kMaxFictionBookBytes, bytes) != ReadStatus::Ok) return Refused();
                return DecodeFictionBookBytes(
                    [&bytes](qsizetype offset, char* buffer, qsizetype size) {
                        const qsizetype count = std::clamp<qsizetype>(bytes.size() - offset, 0, size);
                        std::memcpy(buffer, bytes.constData() + offset, static_cast<size_t>(count));
                        return count;
                    },
                    bytes.size(), side, limits);
            }
        }
    }
    if (pick.search == Search::Refuse) return Refused();
    if (pick.search == Search::None) return NotOurs();

    QByteArray bytes;
    if (reader.Read(*pick.entry, kMaxPictureBytes, bytes) != ReadStatus::Ok) return Refused();
    if (office) {
        const SniffedFormat format = SniffFormat(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                 std::min<size_t>(static_cast<size_t>(bytes.size()), kSniffBytes));
        if (format == SniffedFormat::Unknown || IsContainer(format)) return NotOurs();
    }
    DecodeOutcome outcome = DecodeEmbeddedImage(bytes, side, limits);
    outcome.recognised = true;
    return outcome;
}

}  // namespace

DecodeOutcome DecodeArchive(int fd, int side, const WorkerLimits& limits) {
    uint8_t head[512];
    const ssize_t got = ReadUpTo(fd, 0, head, sizeof head);
    if (got <= 0) return NotOurs();
    const std::optional<ArchiveKind> kind = ArchiveKindOf(head, static_cast<size_t>(got));
    const std::optional<uint64_t> fileSize = FileSize(fd);
    if (!kind || !fileSize) return NotOurs();
    const int64_t size = static_cast<int64_t>(*fileSize);
    PackageReader reader(fd, size, *kind, limits);
    DecodeOutcome outcome = DecodePackage(reader, side, limits);
    // A 7-Zip or RAR dictionary larger than the base allowance: once more with room for it.
    if (!outcome.picture && reader.MetFence() && (*kind == ArchiveKind::SevenZip || *kind == ArchiveKind::Rar) &&
        AdmitMemory(limits, kDictionaryBytes)) {
        PackageReader again(fd, size, *kind, limits);
        outcome = DecodePackage(again, side, limits);
    }
    return outcome;
}
