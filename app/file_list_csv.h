// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// "Export to CSV": the file list with each entry's output path, as a CSV text and saved to a file.
#pragma once

#include "export/export_run.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

// One field as RFC 4180 writes it: in double quotes with its quotes doubled when it holds a
// comma, a quote, a carriage return or a line feed; as it is otherwise.
std::string CsvField(const std::string& text);

// The header row "File,Output", then one row per entry in list order: its full path and the
// output path `settings` give it, or an empty field when `withOutput` is false (no destination
// folder chosen). Rows end in CR LF. Paths keep their bytes, so a UTF-8 name stays UTF-8.
QByteArray FileListCsv(const std::vector<std::string>& paths, const TExportSettings& settings, bool withOutput);

// Writes `contents` to `path` through a temporary file beside it that takes the name only once
// it is complete, so a failed save never leaves half a file or harms one already there. Empty on
// success, else why it failed.
QString SaveWholeFile(const QString& path, const QByteArray& contents);
