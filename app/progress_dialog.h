// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// TForm4, the progress dialog of an export: it starts the run from its timer, shows the file in
// progress and the percentage, and offers Cancel. The run itself is the export library's, on a
// thread of its own, so the dialog keeps painting and answers Cancel at once.
#pragma once

#include <QDialog>

#include <atomic>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class TForm1;

class TForm4 : public QDialog {
    Q_OBJECT
public:
    // The run reads the list and the settings from `mainWindow`, which must outlive the dialog.
    explicit TForm4(TForm1& mainWindow);
    // Abandons a run still going and waits for its thread, which ends within the thumbnail
    // layer's cancel check.
    ~TForm4() override;

    QLabel* Label1 = nullptr;  // path of the file in progress
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label2 = nullptr;           // percentage
    QPushButton* TntButton1 = nullptr;  // Cancel
    QTimer* Timer1 = nullptr;           // 500 ms, off at creation; starts the run once

    int CancelFlag = 0;  // 1 after Cancel
    int ErrorFlag = 0;   // -1 once a file has failed

public slots:
    void Timer1Timer();
    // Cancel: the file in progress is abandoned (its thumbnail's work killed, nothing of it
    // written) and no later file is made; the dialog closes as soon as the run has stopped.
    void TntButton1Click();
    // Starts the run on its own thread and returns; the dialog closes itself when the run ends.
    void RunExport();

protected:
    // The dialog closes itself when the run ends; Escape and the window manager cannot close it
    // half-way, which would leave the run going on behind a closed dialog.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void RunFinished(bool errors);

    TForm1& mainWindow_;
    bool finished_ = false;
    std::atomic<bool> abandoned_{false};  // set by Cancel; the run's thread reads it
    std::thread runner_;
};
