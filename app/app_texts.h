// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The program's title, the maker's addresses and the links built from them, the manual's place,
// the messages the windows share, and the program icon.
#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>

inline constexpr char kApplicationTitle[] = "Quorvane Pictolith";
inline constexpr char kApplicationVersion[] = "2.15";

// The maker's web site (no trailing "/") and support mail address. The .example names are
// reserved, so no link can reach a stranger's host before the real ones are filled in.
inline constexpr char kWebSite[] = "https://www.quorvane.example";
inline constexpr char kSupportMail[] = "support@quorvane.example";

// The manual's index.html: beside the program's own installation (<prefix>/share/doc/pictolith/
// manual), then the source tree's docs/manual for a program run from its build tree, then where the
// package installs it, which is named even when it is missing there.
QString ManualPath();
// The first of `candidates` that is a file; the last when none is.
QString FirstExistingFile(const QStringList& candidates);

// The site's root page, opened from the About box.
QString WebSiteRootUrl();
// "mailto:" + address + "?subject=" + title, the title as it is.
QString SupportMailUrl();

// Shown when no program could open a link, a mail address or a folder.
QString CannotOpenMessage(const QUrl& url);
// Shown when the manual at `path` is missing, or no program could open it.
QString ManualMissingMessage(const QString& path);
QString ManualNotOpenedMessage(const QString& path);

// One of the export run's messages (kMessageEmptyList...) in the user's language.
QString ExportMessage(const char* message);

// Shown when "Export to CSV" could not save the list.
QString CsvSaveFailedMessage(const QString& path, const QString& reason);

// The program icon, from the resources compiled into the app library.
QIcon ApplicationIcon();
