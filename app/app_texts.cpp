// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Links, the manual's place, the messages shared by the windows, and the program icon.
#include "app/app_texts.h"

#include "export/export_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <string_view>

QString FirstExistingFile(const QStringList& candidates) {
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile()) return candidate;
    return candidates.isEmpty() ? QString() : candidates.last();
}

QString ManualPath() {
    const QString index = QStringLiteral("/index.html");
    QStringList candidates;
    // Relative to the program first, so an installation under another prefix (~/.local) opens its
    // own copy.
    if (QCoreApplication::instance())
        candidates << QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/../share/doc/pictolith/manual") + index);
#ifdef PICTOLITH_MANUAL_BUILD_PATH
    candidates << QString::fromUtf8(PICTOLITH_MANUAL_BUILD_PATH) + index;
#endif
    candidates << QString::fromUtf8(PICTOLITH_MANUAL_INSTALL_PATH) + index;
    return FirstExistingFile(candidates);
}

QString WebSiteRootUrl() { return QString::fromLatin1(kWebSite) + QStringLiteral("/"); }

QString SupportMailUrl() {
    return QStringLiteral("mailto:") + QString::fromLatin1(kSupportMail) + QStringLiteral("?subject=") +
           QString::fromLatin1(kApplicationTitle);
}

QString CannotOpenMessage(const QUrl& url) {
    return QCoreApplication::translate("AppTexts", "No program on this computer could open %1.")
        .arg(url.isLocalFile() ? url.toLocalFile() : url.toString());
}

QString ManualMissingMessage(const QString& path) {
    return QCoreApplication::translate("AppTexts", "The manual is not installed: %1 is missing.").arg(path);
}

QString ManualNotOpenedMessage(const QString& path) {
    return QCoreApplication::translate("AppTexts",
                                       "No program on this computer could open the manual. Open %1 with a web browser.")
        .arg(path);
}

QString CsvSaveFailedMessage(const QString& path, const QString& reason) {
    return QCoreApplication::translate("AppTexts", "The file list could not be saved as %1: %2").arg(path, reason);
}

// The export run's messages are shared with the command line, which has no Qt; their sources
// for the translations are written here, and the compiler checks they are the run's texts.
static_assert(std::string_view(QT_TRANSLATE_NOOP("ExportMessages",
                                                 "Please select files you want to extract Thumbnail  !")) ==
              kMessageEmptyList);
static_assert(std::string_view(QT_TRANSLATE_NOOP("ExportMessages", "Please select image output folder!")) ==
              kMessageNoFolder);
static_assert(std::string_view(QT_TRANSLATE_NOOP("ExportMessages", "Images has been generated!")) == kMessageDone);
static_assert(std::string_view(QT_TRANSLATE_NOOP(
                  "ExportMessages",
                  "Some errors happened because bad file format or file is opend by other application")) ==
              kMessageErrors);

QString ExportMessage(const char* message) { return QCoreApplication::translate("ExportMessages", message); }

QIcon ApplicationIcon() { return QIcon(QStringLiteral(":/pictolith/pictolith.svg")); }
