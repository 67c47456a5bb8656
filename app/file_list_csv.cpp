// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The file list as CSV.
#include "app/file_list_csv.h"

#include <QSaveFile>

std::string CsvField(const std::string& text) {
    // The text a"b,c becomes "a""b,c", quotes included; a plain name comes back unchanged.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

QByteArray FileListCsv(const std::vector<std::string>& paths, const TExportSettings& settings, bool withOutput) {
    // An empty list still gives the header row alone.
    std::string text = "File,Output\r\n";
    for (const std::string& path : paths) {
        text += CsvField(path);
        text += ',';
        // Without output the row is the path and a trailing comma, an empty second field.
        if (withOutput) text += CsvField(BuildOutputPath(settings.Folder, path, settings.Type));
        text += "\r\n";
    }
    return QByteArray::fromStdString(text);
}

QString SaveWholeFile(const QString& path, const QByteArray& contents) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // A short write cancels, so the target file is left as it was; the reason is read before
    // cancelling.
    if (file.write(contents) != contents.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) return file.errorString();
    return QString();
}
