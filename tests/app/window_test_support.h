// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// What the window tests share: a desk that answers every dialog, message box and link, helpers
// that read the list and send drops, and the fixture that gives each test a fresh main window
// over a private sandbox, whose cache and thumbnailers (one that never ends) are the test's own.
#pragma once

#include "app/about_box.h"
#include "app/app_texts.h"
#include "app/command_line.h"
#include "app/file_list_csv.h"
#include "app/link_label.h"
#include "app/main_window.h"
#include "app/preview_maker.h"
#include "app/progress_dialog.h"
#include "app/user_dialogs.h"
#include "app/thumbnail_to_picture.h"
#include "thumbs/file_thumb.h"
#include "thumbs/sandbox/process.h"
#include "tests/support/restore_guard.h"
#include "tests/support/text_without_picture.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Answers and records what the windows ask of the user and the desktop.
struct Desk {
    QStringList messages;
    QList<QUrl> opened;
    std::deque<QStringList> filesToChoose;
    std::deque<QString> foldersToChoose;
    QString saveAs;              // the save dialog's answer
    QStringList savesSuggested;  // what the save dialog offered
    QStringList folderTitles;
    QStringList filesStarts;    // the folder each Add-files dialog started in
    QStringList folderStarts;   // the folder each folder browser started in
    bool nothingOpens = false;  // no program takes links, mail or folders
    int modalCount = 0;
    std::function<int(QDialog&)> onModal = [](QDialog&) { return 0; };

    TUserDialogs Dialogs() {
        TUserDialogs d;
        d.ShowMessage = [this](QWidget*, const QString& text) { messages << text; };
        d.ChooseFiles = [this](QWidget*, const QString& start) {
            filesStarts << start;
            if (filesToChoose.empty()) return QStringList();
            QStringList files = filesToChoose.front();
            filesToChoose.pop_front();
            return files;
        };
        d.ChooseSaveFile = [this](QWidget*, const QString&, const QString& suggested) {
            savesSuggested << suggested;
            return saveAs;
        };
        d.ChooseFolder = [this](QWidget*, const QString& title, const QString& start) {
            folderTitles << title;
            folderStarts << start;
            if (foldersToChoose.empty()) return QString();
            QString folder = foldersToChoose.front();
            foldersToChoose.pop_front();
            return folder;
        };
        d.ExecModal = [this](QDialog& dialog) {
            ++modalCount;
            return onModal(dialog);
        };
        d.OpenUrl = [this](const QUrl& url, const std::function<void()>& failed) {
            opened << url;
            if (nothingOpens) failed();
        };
        return d;
    }
};

inline void WriteFile(const QString& path, const QByteArray& bytes = "data") {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// A caption as shown, without the "&" that marks its keyboard mnemonic.
inline QString Shown(QString text) { return text.remove(QLatin1Char('&')); }

inline QStringList Texts(const TForm1& w) {
    QStringList texts;
    for (int row = 0; row < w.ListView1->rowCount(); ++row) texts << w.ListView1->item(row, 0)->text();
    return texts;
}

inline int SelectedRow(const TForm1& w) {
    const QModelIndexList rows = w.ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Enabled states of Remove, Remove all and Export with their menu items, and Help on line.
struct ButtonStates {
    bool remove, removeAll, exportButton;
};

inline void CheckButtons(const TForm1& w, ButtonStates expected) {
    QCOMPARE(w.ToolButton3->isEnabled(), expected.remove);
    QCOMPARE(w.Remove1->isEnabled(), expected.remove);
    QCOMPARE(w.ToolButton4->isEnabled(), expected.removeAll);
    QCOMPARE(w.Removeall1->isEnabled(), expected.removeAll);
    QCOMPARE(w.TntButton1->isEnabled(), expected.exportButton);
    QCOMPARE(w.ExporttoCSV1->isEnabled(), expected.exportButton);
    QVERIFY(w.ToolButton5->isEnabled());
    QVERIFY(w.Addfiles1->isEnabled());
    QVERIFY(w.Addfolder1->isEnabled());
}

inline QUrl FileUrlOfBytes(const QByteArray& path) {
    return QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
}

inline void SendDrop(QWidget* target, const QList<QUrl>& urls, bool* accepted = nullptr) {
    QMimeData mime;
    mime.setUrls(urls);
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    if (accepted) *accepted = drop.isAccepted();
}

// What the user may wait for a Cancel, or for a closed window to let go of a thumbnail.
constexpr int kCancelLimitMs = 500;

// Every thumbnailer of the tests sleeps with this argument, which holds this process's id, so its
// processes are told apart from those of other suites running at the same time.
const QByteArray kSlowMarker = "987651." + QByteArray::number(::getpid());

// Processes of the slow thumbnailer still running, found by their command line.
inline int SlowThumbnailerProcesses() {
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(QByteArray(1, '\0') + kSlowMarker)) ++count;
    }
    return count;
}

// The sandbox, set up once for a test class, and a fresh window for every test. The environment
// it points into the sandbox is put back when the test class ends.
class TWindowFixture {
protected:
    TEnvironmentGuard environment_;
    QTemporaryDir sandbox_;
    Desk desk_;
    std::unique_ptr<TForm1> window_;

    // Text names get their icon, as in most tests here, when their content is not drawn as a page.
    QString Make(const QString& name, const QByteArray& bytes = QByteArray::fromStdString(kTextWithoutPicture)) {
        const QString path = sandbox_.filePath(name);
        WriteFile(path, bytes);
        return path;
    }
    QString MakeDir(const QString& name) {
        const QString path = sandbox_.filePath(name);
        QDir().mkpath(path);
        return path;
    }
    void AddFiles(const QStringList& files) {
        desk_.filesToChoose.push_back(files);
        window_->ToolButton1Click();
    }
    // A font file whose thumbnailer never finishes on its own: the thumbnail layer's slowest
    // case, the one a window must never wait for.
    QString MakeSlowFile(const QString& name) { return Make(name, QByteArray("\x00\x01\x00\x00not a font", 14)); }

    void SetUpSandbox() {
        QVERIFY(sandbox_.isValid());
        // The window's settings are the test's own, and every window starts as on a first start
        // unless a test keeps them (OpenWindow).
        environment_.Set("XDG_CONFIG_HOME",
                         QFile::encodeName(sandbox_.filePath(QStringLiteral("config"))).toStdString());
        // No thumbnail cache of the user's is read.
        environment_.Set("XDG_CACHE_HOME", QFile::encodeName(sandbox_.filePath(QStringLiteral("cache"))).toStdString());
        // Thumbnailers of the user's own data folder come before the system's.
        const QString data = MakeDir(QStringLiteral("data/thumbnailers"));
        environment_.Set("XDG_DATA_HOME", QFile::encodeName(sandbox_.filePath(QStringLiteral("data"))).toStdString());
        const QString script =
            Make(QStringLiteral("slow-thumbnailer.sh"), "#!/bin/sh\nexec sleep " + kSlowMarker + "\n");
        QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
        WriteFile(data + "/slow.thumbnailer", "[Thumbnailer Entry]\nTryExec=" + QFile::encodeName(script) +
                                                  "\nExec=" + QFile::encodeName(script) +
                                                  " %i %o %s\nMimeType=font/ttf;application/x-font-ttf;\n");
    }
    QString SettingsFile() const { return sandbox_.filePath(QStringLiteral("config/pictolith/pictolith.conf")); }
    void OpenWindow(bool keepSettings = false) {
        if (!keepSettings) QFile::remove(SettingsFile());
        desk_ = Desk();
        window_ = std::make_unique<TForm1>(desk_.Dialogs());
    }
    void CloseWindow() { window_.reset(); }
};

}  // namespace
