// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// An ebook's cover: the image the package document names, else the first picture on its cover
// page, else a picture named as the cover, else the first picture of its first page.
#include "thumbs/worker/formats/book_kinds.h"

#include <QHash>
#include <QStringList>
#include <cctype>
#include <optional>

namespace {

// META-INF/container.xml: the package document's path.
QString RootfilePath(const QByteArray& container) {
    QXmlStreamReader xml(container);
    QString first;
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("rootfile")) continue;
        const QString path = AttributeNamed(xml, u"full-path");
        if (path.isEmpty()) continue;
        if (AttributeNamed(xml, u"media-type") == QLatin1String("application/oebps-package+xml")) return path;
        if (first.isEmpty()) first = path;
    }
    return first;
}

// Whether `name` holds "cover" as a word of its own: "cover.jpg", "Cover-Image", "book_cover",
// "cover2" and "FrontCover", but not "discover", "recovered" or "coverage". Letters run a word
// on; anything else, and a small letter followed by a capital, end it.
bool SaysCover(QStringView name) {
    const QLatin1String word("cover");
    const auto letter = [&](qsizetype at) { return at >= 0 && at < name.size() && name[at].isLetter(); };
    const auto wordBreak = [&](qsizetype before) {
        return !letter(before) || !letter(before + 1) || (name[before].isLower() && name[before + 1].isUpper());
    };
    for (qsizetype at = name.indexOf(word, 0, Qt::CaseInsensitive); at >= 0;
         at = name.indexOf(word, at + 1, Qt::CaseInsensitive)) {
        if (wordBreak(at - 1) && wordBreak(at + word.size() - 1)) return true;
    }
    return false;
}

// A manifest item that is a picture: by its media type, or by its suffix when the package gives none.
bool IsPicture(const QString& href, const QString& mediaType) {
    if (!mediaType.isEmpty()) return mediaType.startsWith(QLatin1String("image/"), Qt::CaseInsensitive);
    for (const char* suffix : {".jpg", ".jpeg", ".png", ".gif", ".webp"}) {
        if (href.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) return true;
    }
    return false;
}

struct ManifestItem {
    QString href;
    QString mediaType;
};

// What the package document says about its cover, in the order it is tried.
struct PackageDocument {
    QString coverImageHref;  // the item marked as the cover image
    QString coverMetaHref;   // the item a <meta name="cover"> names
    QString guideCoverHref;  // the cover page the guide names
    QString namedCoverHref;  // the first picture whose id or file name says it is the cover
    QString firstSpineHref;  // the first document read
    QString coverMetaMediaType;
};

PackageDocument ParsePackageDocument(const QByteArray& opf) {
    QXmlStreamReader xml(opf);
    QHash<QString, ManifestItem> items;
    QString coverId, firstSpineId;
    PackageDocument document;
    // What was read before a fault in the markup still counts.
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const QStringView name = xml.name();
        if (name == QLatin1String("item")) {
            const QString id = AttributeNamed(xml, u"id");
            const QString href = AttributeNamed(xml, u"href");
            if (href.isEmpty()) continue;
            const QString mediaType = AttributeNamed(xml, u"media-type");
            const QStringList properties =
                AttributeNamed(xml, u"properties").split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (document.coverImageHref.isEmpty() && properties.contains(QLatin1String("cover-image")))
                document.coverImageHref = href;
            // Many books keep their cover as "cover.jpg" or an item "cover-image" without saying
            // so; the file name, not the folders on the way to it, is what is named.
            if (document.namedCoverHref.isEmpty() && IsPicture(href, mediaType) &&
                (SaysCover(id) || SaysCover(QStringView(href).mid(href.lastIndexOf(QLatin1Char('/')) + 1))))
                document.namedCoverHref = href;
            if (!id.isEmpty() && !items.contains(id) && items.size() < kMaxEntries) items.insert(id, {href, mediaType});
        } else if (name == QLatin1String("meta")) {
            if (coverId.isEmpty() && AttributeNamed(xml, u"name") == QLatin1String("cover"))
                coverId = AttributeNamed(xml, u"content").trimmed();
        } else if (name == QLatin1String("itemref")) {
            if (firstSpineId.isEmpty()) firstSpineId = AttributeNamed(xml, u"idref");
        } else if (name == QLatin1String("reference")) {
            if (document.guideCoverHref.isEmpty() && AttributeNamed(xml, u"type") == QLatin1String("cover"))
                document.guideCoverHref = AttributeNamed(xml, u"href");
        }
    }
    if (!coverId.isEmpty()) {
        const auto item = items.constFind(coverId);
        if (item != items.constEnd()) {
            document.coverMetaHref = item->href;
            document.coverMetaMediaType = item->mediaType;
        }
    }
    if (!firstSpineId.isEmpty()) {
        const auto item = items.constFind(firstSpineId);
        if (item != items.constEnd()) document.firstSpineHref = item->href;
    }
    return document;
}

bool IsPageDocument(const QString& href, const QString& mediaType) {
    return mediaType.contains(QLatin1String("html")) || href.endsWith(QLatin1String(".xhtml"), Qt::CaseInsensitive) ||
           href.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) ||
           href.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive);
}

// The value of the quoted attribute `name` (lower case, matched in any case) inside the tag
// text `tag`, or empty.
QString QuotedAttribute(const QByteArray& tag, const char* name) {
    const QByteArray key = QByteArray(name) + '=';
    const QByteArray lower = tag.toLower();
    for (qsizetype at = lower.indexOf(key); at >= 0; at = lower.indexOf(key, at + 1)) {
        // Only a whole attribute name: "src=", not "data-src=".
        const char before = at > 0 ? tag[at - 1] : ' ';
        if (!IsXmlSpace(static_cast<uint8_t>(before)) && before != ':') continue;
        qsizetype value = at + key.size();
        if (value >= tag.size() || (tag[value] != '"' && tag[value] != '\'')) continue;
        const qsizetype end = tag.indexOf(tag[value], value + 1);
        if (end < 0) return {};
        QString text = QString::fromUtf8(tag.mid(value + 1, end - value - 1));
        text.replace(QLatin1String("&amp;"), QLatin1String("&"));
        return text;
    }
    return {};
}

// The first picture a page shows: an <img>, or an SVG <image>. Pages that are not well-formed
// (HTML entities without a declaration) are looked through as text instead.
QString FirstImageReference(const QByteArray& page) {
    QXmlStreamReader xml(page);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (xml.name().compare(QLatin1String("img"), Qt::CaseInsensitive) == 0) {
            const QString source = AttributeNamed(xml, u"src");
            if (!source.isEmpty()) return source;
        } else if (xml.name() == QLatin1String("image")) {
            const QString href = AttributeNamed(xml, u"href");
            if (!href.isEmpty()) return href;
        }
    }
    if (!xml.hasError()) return {};
    const QByteArray lower = page.toLower();
    for (qsizetype at = lower.indexOf('<'); at >= 0; at = lower.indexOf('<', at + 1)) {
        qsizetype nameStart = at + 1;
        qsizetype nameEnd = nameStart;
        while (nameEnd < lower.size() &&
               (std::isalnum(static_cast<unsigned char>(lower[nameEnd])) || lower[nameEnd] == ':'))
            ++nameEnd;
        QByteArray name = lower.mid(nameStart, nameEnd - nameStart);
        const qsizetype colon = name.lastIndexOf(':');
        if (colon >= 0) name = name.mid(colon + 1);
        if (name != "img" && name != "image") continue;
        const qsizetype close = page.indexOf('>', nameEnd);
        if (close < 0) return {};
        const QByteArray tag = page.mid(nameEnd, close - nameEnd);
        const QString value = QuotedAttribute(tag, name == "img" ? "src" : "href");
        if (!value.isEmpty()) return value;
    }
    return {};
}

}  // namespace

Pick EpubCover(PackageReader& reader) {
    QString opfPath;
    if (const Entry* container = reader.Find(QStringLiteral("META-INF/container.xml"))) {
        const std::optional<QByteArray> xml = ReadPart(reader, *container);
        if (!xml) return Refusal();
        if (std::optional<QString> path = Normalised(RootfilePath(*xml))) opfPath = *path;
    }
    const Entry* opfEntry = opfPath.isEmpty() ? nullptr : reader.Find(opfPath);
    if (!opfEntry) {
        // Without a usable container, the package document is the one .opf entry.
        for (const Entry& entry : reader.Entries()) {
            if (entry.name.endsWith(QLatin1String(".opf"), Qt::CaseInsensitive)) {
                opfEntry = &entry;
                break;
            }
        }
    }
    if (!opfEntry) return {};
    const std::optional<QByteArray> opf = ReadPart(reader, *opfEntry);
    if (!opf) return Refusal();
    const PackageDocument document = ParsePackageDocument(*opf);
    const QString folder = FolderOf(opfEntry->name);

    if (const Entry* cover = FindResolved(reader, folder, document.coverImageHref)) return Found(cover);
    QStringList pages;
    if (const Entry* cover = FindResolved(reader, folder, document.coverMetaHref)) {
        // Some books name their cover page here rather than its picture.
        if (!IsPageDocument(cover->name, document.coverMetaMediaType)) return Found(cover);
        pages.append(document.coverMetaHref);
    }
    pages.append(document.guideCoverHref);
    // The first picture on a page; a refusal when the page cannot be read.
    const auto pictureOn = [&](const QString& href) -> std::optional<Pick> {
        const Entry* page = FindResolved(reader, folder, href);
        if (!page) return std::nullopt;
        const std::optional<QByteArray> markup = ReadPart(reader, *page);
        if (!markup) return Refusal();
        if (const Entry* picture = FindResolved(reader, FolderOf(page->name), FirstImageReference(*markup)))
            return Found(picture);
        return std::nullopt;
    };
    for (const QString& href : pages) {
        if (std::optional<Pick> pick = pictureOn(href)) return *pick;
    }
    // Undeclared, a picture named as the cover still beats the first page, which often shows a
    // publisher's logo or an ornament.
    if (const Entry* cover = FindResolved(reader, folder, document.namedCoverHref)) return Found(cover);
    return pictureOn(document.firstSpineHref).value_or(Pick{});
}
