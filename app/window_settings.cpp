// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The main window's settings file, read and checked, and written.
#include "app/window_settings.h"

#include "export/export_run.h"
#include "export/output_files.h"
#include "thumbs/file_thumb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <iterator>

namespace {

// Keys of the settings file, one group per part of the window.
constexpr char kGeometryKey[] = "Window/Geometry";
constexpr char kTypeKey[] = "Output/Type";
constexpr char kSizeKey[] = "Output/Size";
constexpr char kDestinationKey[] = "Output/Destination";
constexpr char kAddFilesKey[] = "Dialogs/AddFilesFolder";
constexpr char kAddFolderKey[] = "Dialogs/AddFolderFolder";

// A saved folder, only while it is still one: a folder removed since would make the window offer
// a place that is not there.
QString ExistingFolder(const QString& folder) {
    return !folder.isEmpty() && IsExistingDirectory(QFile::encodeName(folder).toStdString()) ? folder : QString();
}

void SetOrRemove(QSettings& file, const char* key, const QVariant& value, bool present) {
    if (present)
        file.setValue(QLatin1String(key), value);
    else
        file.remove(QLatin1String(key));
}

}  // namespace

QString WindowSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pictolith/pictolith.conf");
}

std::optional<int> SavedTypeIndex(const QString& type) {
    for (size_t i = 0; i < std::size(kOutputTypes); ++i)
        if (type == QLatin1String(kOutputTypes[i])) return int(i);
    return std::nullopt;
}

std::optional<int> SavedSize(const QString& text) {
    // Digits only: the box accepts more spellings (hexadecimal, a sign), but the window saves the
    // number it read, so anything else was not written by it.
    if (text.isEmpty() || text.size() > 3) return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int size = text.toInt();
    if (ClampThumbSize(size) != size) return std::nullopt;
    return size;
}

TWindowSettings ReadWindowSettings(const QString& path) {
    TWindowSettings settings;
    if (!QFile::exists(path)) return settings;
    const QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError) return settings;
    settings.Geometry = file.value(QLatin1String(kGeometryKey)).toByteArray();
    settings.TypeIndex = SavedTypeIndex(file.value(QLatin1String(kTypeKey)).toString());
    settings.Size = SavedSize(file.value(QLatin1String(kSizeKey)).toString());
    settings.Destination = ExistingFolder(file.value(QLatin1String(kDestinationKey)).toString());
    settings.AddFilesFolder = ExistingFolder(file.value(QLatin1String(kAddFilesKey)).toString());
    settings.AddFolderFolder = ExistingFolder(file.value(QLatin1String(kAddFolderKey)).toString());
    return settings;
}

bool WriteWindowSettings(const QString& path, const TWindowSettings& settings) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSettings file(path, QSettings::IniFormat);
    SetOrRemove(file, kGeometryKey, settings.Geometry, !settings.Geometry.isEmpty());
    SetOrRemove(file, kTypeKey, settings.TypeIndex ? QString::fromLatin1(kOutputTypes[*settings.TypeIndex]) : QString(),
                settings.TypeIndex.has_value());
    SetOrRemove(file, kSizeKey, settings.Size.value_or(0), settings.Size.has_value());
    SetOrRemove(file, kDestinationKey, settings.Destination, !settings.Destination.isEmpty());
    SetOrRemove(file, kAddFilesKey, settings.AddFilesFolder, !settings.AddFilesFolder.isEmpty());
    SetOrRemove(file, kAddFolderKey, settings.AddFolderFolder, !settings.AddFolderFolder.isEmpty());
    file.sync();
    return file.status() == QSettings::NoError;
}
