// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Which package a file is, from its first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

enum class ArchiveKind { Zip, SevenZip, Rar, Tar };

// The archive format of content starting with `head`, when libarchive is to read it.
std::optional<ArchiveKind> ArchiveKindOf(const uint8_t* head, size_t length);
// Zip, 7-Zip, RAR and tar archives.
bool LooksLikeArchive(const uint8_t* head, size_t length);
// A FictionBook 2 document (XML).
bool LooksLikeFictionBook(const uint8_t* head, size_t length);

// The white space of XML: space, tab, carriage return, line feed.
bool IsXmlSpace(uint8_t c);
