// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Where each kind of package keeps its picture: the entry to decode (Found), none (so another
// program may try), or a refusal (the package is broken or over a limit).
#pragma once

#include "thumbs/worker/formats/package_reader.h"

// An ebook (EPUB): the cover image the package names, else the first picture on its cover page,
// else a picture whose manifest id or file name says "cover", else the first picture of its first
// page.
Pick EpubCover(PackageReader& reader);
// An OpenDocument file's stored thumbnail.
Pick OpenDocumentThumbnail(const PackageReader& reader);
// An Office Open XML document's stored thumbnail, named by the package's relationships.
Pick OfficeXmlThumbnail(PackageReader& reader);
// A comic (or any archive of pictures): the first picture in reading order.
Pick FirstPage(const PackageReader& reader);
