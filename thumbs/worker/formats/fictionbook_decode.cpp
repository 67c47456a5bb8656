// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// FictionBook 2 covers: base64 inside the XML itself, read in one streaming pass (two when the
// picture comes before the description that names it).
#include "thumbs/worker/formats/book_decode.h"

#include "thumbs/worker/decode.h"
#include "thumbs/worker/formats/fd_read.h"
#include "thumbs/worker/formats/package_reader.h"

#include <QXmlStreamReader>
#include <algorithm>
#include <sys/stat.h>

namespace {

// One pass over the document: the cover's reference is in the description, its bytes in a
// <binary> at the end. `coverId` known from an earlier pass lets a binary placed before the
// description be taken too.
struct FictionBookPass {
    // The id named by the coverpage image's href with its leading '#' removed, or the id handed in
    // from an earlier pass; empty until one of these sets it.
    QString coverId;
    QByteArray base64;
    bool found = false;
    // Set when a binary at depth 2 appears while no cover id is known yet, so the caller knows a
    // second pass with the id may find it.
    bool binaryBeforeCover = false;
    // Set for an XML error other than running out of data, for a document that ends inside an open
    // element, or for a failed read.
    bool broken = false;
    bool tooLarge = false;
};

FictionBookPass ScanFictionBook(const std::function<qsizetype(qsizetype, char*, qsizetype)>& read, qsizetype length,
                                const QString& knownId, const WorkerLimits& limits) {
    FictionBookPass pass;
    pass.coverId = knownId;
    QXmlStreamReader xml;
    qsizetype offset = 0;
    // One 64 KiB buffer serves every read; each chunk is copied into a new QByteArray before it
    // goes to the reader.
    QByteArray chunk(65536, Qt::Uninitialized);
    int depth = 0;
    // Each holds the depth where that element opened, or -1 while outside it; an end tag at that
    // same depth closes it.
    int descriptionDepth = -1, coverpageDepth = -1, binaryDepth = -1;
    for (;;) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (xml.hasError()) {
            // A premature end only means the reader wants more bytes, so the loop feeds another
            // chunk until `length` is used up. After that, the document counts as broken only if
            // an element is still open.
            if (xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || offset >= length) {
                pass.broken = xml.error() != QXmlStreamReader::PrematureEndOfDocumentError || depth > 0;
                return pass;
            }
            const qsizetype got = read(offset, chunk.data(), std::min<qsizetype>(chunk.size(), length - offset));
            if (got <= 0) {
                pass.broken = true;
                return pass;
            }
            offset += got;
            xml.addData(QByteArray(chunk.constData(), got));
            continue;
        }
        if (token == QXmlStreamReader::EndDocument) return pass;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = xml.name();
            // A description counts only as a child of the root element.
            if (depth == 2 && name == QLatin1String("description")) {
                descriptionDepth = depth;
            } else if (descriptionDepth > 0 && coverpageDepth < 0 && name == QLatin1String("coverpage")) {
                coverpageDepth = depth;
            } else if (coverpageDepth > 0 && pass.coverId.isEmpty() && name == QLatin1String("image")) {
                QString href = AttributeNamed(xml, u"href");
                if (href.startsWith(QLatin1Char('#'))) pass.coverId = href.mid(1);
            } else if (depth == 2 && name == QLatin1String("binary")) {
                const QString id = AttributeNamed(xml, u"id");
                if (pass.coverId.isEmpty()) {
                    pass.binaryBeforeCover = true;
                } else if (id == pass.coverId) {
                    // The binary is at most the rest of the document: the reader's text of it
                    // (two bytes a character), its base64 and the decoded bytes.
                    const uint64_t rest = static_cast<uint64_t>(length - offset) + static_cast<uint64_t>(chunk.size());
                    if (!AdmitMemory(limits, rest * 4 + kArchiveStateBytes)) {
                        pass.tooLarge = true;
                        return pass;
                    }
                    binaryDepth = depth;
                }
            }
        } else if (token == QXmlStreamReader::EndElement) {
            // The scan stops at the cover binary's end tag, so anything after it is never read.
            if (depth == binaryDepth) {
                pass.found = true;
                return pass;
            }
            if (depth == coverpageDepth) coverpageDepth = -1;
            if (depth == descriptionDepth) descriptionDepth = -1;
            --depth;
        } else if (token == QXmlStreamReader::Characters && binaryDepth > 0) {
            const QStringView text = xml.text();
            // The text can come in several Characters tokens, so the cap is checked against the
            // running total each time.
            if (pass.base64.size() + text.size() > kMaxFictionBookBytes) {
                pass.tooLarge = true;
                return pass;
            }
            pass.base64.append(text.toLatin1());
        }
    }
}

}  // namespace

DecodeOutcome DecodeFictionBookBytes(const std::function<qsizetype(qsizetype, char*, qsizetype)>& read,
                                     qsizetype length, int side, const WorkerLimits& limits) {
    length = std::min(length, kMaxFictionBookBytes);
    FictionBookPass pass = ScanFictionBook(read, length, QString(), limits);
    // A second pass runs only when the first was clean, learned an id, and had skipped a binary
    // that came before it.
    if (!pass.found && !pass.broken && !pass.tooLarge && !pass.coverId.isEmpty() && pass.binaryBeforeCover)
        pass = ScanFictionBook(read, length, pass.coverId, limits);
    if (pass.tooLarge) return Refused();
    // A broken document with no cover id is refused. A missing cover, including a break after the
    // id was found, reports the file as not ours.
    if (!pass.found) return pass.broken && pass.coverId.isEmpty() ? Refused() : NotOurs();
    const QByteArray bytes = QByteArray::fromBase64(pass.base64);
    // Releasing the base64 before the image is decoded lowers peak memory.
    pass.base64 = QByteArray();
    if (bytes.isEmpty()) return Refused();
    DecodeOutcome outcome = DecodeEmbeddedImage(bytes, side, limits);
    // Marked recognised even when the embedded image fails to decode.
    outcome.recognised = true;
    return outcome;
}

DecodeOutcome DecodeFictionBook(int fd, int side, const WorkerLimits& limits) {
    struct stat info {};
    // A failed fstat gives -1, so it is treated like an empty file.
    const int64_t size = fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
    if (size <= 0) return NotOurs();
    return DecodeFictionBookBytes(
        [fd](qsizetype offset, char* buffer, qsizetype count) -> qsizetype {
            // Negative arguments return -1 before they are cast to unsigned types.
            return offset < 0 || count < 0 ? -1 : ReadSome(fd, uint64_t(offset), buffer, size_t(count));
        },
        static_cast<qsizetype>(std::min<int64_t>(size, kMaxFictionBookBytes)), side, limits);
}
