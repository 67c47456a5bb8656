// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The desktop's own dialogs behind the seam.
#include "app/user_dialogs.h"

#include "app/app_texts.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

void OpenWithDesktop(const QUrl& url, const std::function<void()>& failed) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // Qt's own launcher reports only whether it found a way to try.
        if (!QDesktopServices::openUrl(url)) failed();
        return;
    }
    // No parent: an opener still running when the window goes keeps running.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    QObject::connect(process, &QProcess::finished, process, [process, failed](int code, QProcess::ExitStatus status) {
        if (status != QProcess::NormalExit || code != 0) failed();
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) return;
        failed();
        process->deleteLater();
    });
    process->start();
}

TUserDialogs DesktopUserDialogs() {
    TUserDialogs dialogs;
    dialogs.ShowMessage = [](QWidget* parent, const QString& text) {
        const QString title = QString::fromLatin1(kApplicationTitle);
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
        // A short text makes a narrow box whose title the window manager cuts; the title's width
        // with room for the frame's icon and buttons keeps it whole.
        const int titleWidth = box.fontMetrics().horizontalAdvance(title) * 5 / 4 + 120;
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
            grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
                          1, grid->columnCount());
        box.exec();
    };
    dialogs.ChooseFiles = [](QWidget* parent, const QString& folder) {
        QFileDialog dialog(parent, QString(), folder);
        dialog.setObjectName(QStringLiteral("OpenDialog1"));
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setSizeGripEnabled(true);
        if (dialog.exec() != QDialog::Accepted) return QStringList();
        return dialog.selectedFiles();
    };
    dialogs.ChooseSaveFile = [](QWidget* parent, const QString& title, const QString& suggested) {
        return QFileDialog::getSaveFileName(
            parent, title, suggested, QCoreApplication::translate("TUserDialogs", "CSV files (*.csv);;All files (*)"));
    };
    dialogs.ChooseFolder = [](QWidget* parent, const QString& title, const QString& folder) {
        return QFileDialog::getExistingDirectory(parent, title, folder, QFileDialog::ShowDirsOnly);
    };
    dialogs.ExecModal = [](QDialog& dialog) { return dialog.exec(); };
    dialogs.OpenUrl = OpenWithDesktop;
    return dialogs;
}
