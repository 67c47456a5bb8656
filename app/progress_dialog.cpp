// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The progress dialog and the run it drives.
#include "app/progress_dialog.h"

#include "app/app_texts.h"
#include "app/main_window.h"
#include "export/export_run.h"
#include "thumbs/sandbox/cancel_scope.h"

#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <string>
#include <utility>
#include <vector>

TForm4::TForm4(TForm1& mainWindow) : QDialog(&mainWindow), mainWindow_(mainWindow) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(tr("Working..."));
    setWindowIcon(ApplicationIcon());
    // A title bar without any buttons: no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setMinimumWidth(289);
    // Long paths are cut at the label's edge instead of widening the dialog.
    Label1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setMinimumWidth(257);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    Label2 = new QLabel(QStringLiteral("0%"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setMinimumWidth(Label2->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
    // Alt+C, and Esc (reject), press it from the keyboard.
    TntButton1 = new QPushButton(tr("&Cancel"), this);
    TntButton1->setObjectName(QStringLiteral("TntButton1"));
    TntButton1->setMinimumSize(75, 25);
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(500);

    auto* progress = new QHBoxLayout;
    progress->addWidget(ProgressBar1, 1);
    progress->addWidget(Label2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(TntButton1);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(Label1);
    layout->addLayout(progress);
    layout->addStretch();
    layout->addLayout(buttons);
    resize(318, 119);

    connect(Timer1, &QTimer::timeout, this, &TForm4::Timer1Timer);
    connect(TntButton1, &QPushButton::clicked, this, &TForm4::TntButton1Click);
}

TForm4::~TForm4() {
    abandoned_ = true;
    if (runner_.joinable()) runner_.join();
}

void TForm4::Timer1Timer() {
    Timer1->stop();
    RunExport();
}

void TForm4::TntButton1Click() {
    CancelFlag = 1;
    abandoned_ = true;
    TntButton1->setEnabled(false);
}

void TForm4::RunExport() {
    if (runner_.joinable()) return;
    ProgressBar1->setMaximum(100);
    // The main window is disabled while this dialog is up, so its list and boxes cannot change
    // during the run: they are read here, on the thread that owns them, and the run's thread
    // gets copies.
    std::vector<std::string> paths = mainWindow_.ListPaths();
    const TExportSettings settings = mainWindow_.ReadExportSettings();
    runner_ = std::thread([this, paths = std::move(paths), settings] {
        // Everything shown goes back to the dialog's thread as a posted call, in order; posted
        // calls still waiting when the dialog goes are dropped with it.
        auto post = [this](auto call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
        TExportCallbacks callbacks;
        callbacks.Cancelled = [this] { return abandoned_.load(); };
        callbacks.ReadSettings = [&settings] { return settings; };
        callbacks.FileStarted = [&post, this](size_t, const std::string& path) {
            post([this, text = QFile::decodeName(QByteArray::fromStdString(path))] { Label1->setText(text); });
        };
        callbacks.FileFinished = [&post, this](size_t, size_t, int percent) {
            post([this, percent] {
                Label2->setText(QString::number(percent) + QLatin1Char('%'));
                ProgressBar1->setValue(percent);
            });
        };
        bool errors = true;
        try {
            // Cancel abandons the thumbnail in progress: every wait of the layer on this thread
            // gives up and kills the worker or thumbnailer it waited for.
            CancelScope scope(abandoned_);
            errors = RunExportList(paths, callbacks).ErrorFlag;
        } catch (const std::exception&) {
            // Out of memory between files: the run stops and says that something failed.
        }
        post([this, errors] { RunFinished(errors); });
    });
}

void TForm4::RunFinished(bool errors) {
    if (errors) ErrorFlag = -1;
    finished_ = true;
    done(QDialog::Accepted);
}

void TForm4::reject() {
    if (finished_)
        QDialog::reject();
    else
        TntButton1Click();  // Esc while the run goes on is Cancel
}

void TForm4::closeEvent(QCloseEvent* event) {
    if (finished_)
        QDialog::closeEvent(event);
    else
        event->ignore();
}
