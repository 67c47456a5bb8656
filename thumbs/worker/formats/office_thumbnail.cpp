// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The thumbnail an office document carries: OpenDocument's fixed entry, or the one Office Open
// XML's relationships name.
#include "thumbs/worker/formats/book_kinds.h"

Pick OfficeXmlThumbnail(PackageReader& reader) {
    const Entry* relationships = reader.Find(QStringLiteral("_rels/.rels"));
    if (!relationships) return {};
    const std::optional<QByteArray> rels = ReadPart(reader, *relationships);
    if (!rels) return Refusal();
    QXmlStreamReader xml(*rels);
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("Relationship")) continue;
        if (!AttributeNamed(xml, u"Type").endsWith(QLatin1String("/metadata/thumbnail"))) continue;
        if (AttributeNamed(xml, u"TargetMode").compare(QLatin1String("External"), Qt::CaseInsensitive) == 0) continue;
        return Found(FindResolved(reader, QString(), AttributeNamed(xml, u"Target")));
    }
    return {};
}

Pick OpenDocumentThumbnail(const PackageReader& reader) {
    return Found(reader.Find(QStringLiteral("Thumbnails/thumbnail.png")));
}
