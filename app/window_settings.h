// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What the main window keeps between runs, per user, and the checks each saved value passes
// before the window takes it: a file edited by hand, or left by another version, never gives the
// window a value it could not have had itself.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The user's settings file: $XDG_CONFIG_HOME/pictolith/pictolith.conf (~/.config by default).
QString WindowSettingsPath();

struct TWindowSettings {
    QByteArray Geometry;           // QWidget::saveGeometry(); empty: placed as at a first start
    std::optional<int> TypeIndex;  // into kOutputTypes
    std::optional<int> Size;       // the output size, 52..256
    QString Destination;           // the destination folder as the box shows it; empty: none
    QString AddFilesFolder;        // where the Add-files dialog starts; empty: its default
    QString AddFolderFolder;       // where the Add-folder dialog starts; empty: its default
};

// The settings in `path`, each value that fails its check left empty, as on a first start; a
// missing or unreadable file gives no values at all. Folders are taken only while they exist.
TWindowSettings ReadWindowSettings(const QString& path);
// Writes `settings` to `path`, empty values removed; false when the file could not be written.
bool WriteWindowSettings(const QString& path, const TWindowSettings& settings);

// A saved output type: its index in kOutputTypes, nothing for any other text.
std::optional<int> SavedTypeIndex(const QString& type);
// A saved output size: a decimal number within the thumbnail maker's 52..256, nothing otherwise.
std::optional<int> SavedSize(const QString& text);
