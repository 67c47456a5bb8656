// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// A comic (or any archive of pictures): its first page.
#include "thumbs/worker/formats/book_kinds.h"

Pick FirstPage(const PackageReader& reader) {
    const Entry* first = nullptr;
    for (const Entry& entry : reader.Entries()) {
        if (!HasPictureExtension(entry.name) || IsHidden(entry.name)) continue;
        if (!first) {
            first = &entry;
            continue;
        }
        const int order = NaturalCompare(entry.name, first->name);
        if (order < 0 || (order == 0 && entry.name < first->name)) first = &entry;
    }
    return Found(first);
}
