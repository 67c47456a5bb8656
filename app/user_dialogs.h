// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The seam between the windows and everything that waits for the user or leaves the program:
// message boxes, the open and folder dialogs, modal windows and links. The windows call only
// these; tests replace them with answers of their own, so no test ever blocks on a dialog.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QDialog;
class QUrl;
class QWidget;

struct TUserDialogs {
    // A plain message box with the program's title and an OK button.
    std::function<void(QWidget* parent, const QString& text)> ShowMessage;
    // The Add-files dialog, opened in `folder` (its default when empty): several existing files,
    // no filter. Empty when cancelled.
    std::function<QStringList(QWidget* parent, const QString& folder)> ChooseFiles;
    // A save dialog offering `suggested` (a path); the chosen path, empty when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& suggested)> ChooseSaveFile;
    // The folder browser with a text box for typing a path, opened in `folder` (its default when
    // empty). Empty when cancelled.
    std::function<QString(QWidget* parent, const QString& title, const QString& folder)> ChooseFolder;
    // Shows `dialog` modally and returns its result.
    std::function<int(QDialog& dialog)> ExecModal;
    // Opens a link, a mail address or a folder with the desktop's handler. `failed` is called
    // later, on this thread, when no program could open it.
    std::function<void(const QUrl& url, const std::function<void()>& failed)> OpenUrl;
};

// The real dialogs of the desktop.
TUserDialogs DesktopUserDialogs();

// Opens `url` with the desktop's opener (xdg-open), which tells by its exit status whether some
// program took it; `failed` follows when none did. The opener is not waited for, and it is left
// running when the program ends, since it may be the browser it started.
void OpenWithDesktop(const QUrl& url, const std::function<void()>& failed);
