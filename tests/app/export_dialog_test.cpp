// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Export from the window: the CSV of the list, the refusals, the progress dialog running the real
// engine into a temporary folder, its Cancel, and files that fail.
#include "tests/app/window_test_support.h"

class ExportDialogTest : public QObject, protected TWindowFixture {
    Q_OBJECT

private:
    // Clicks Export; the progress dialog runs the whole export, as its first timer tick does.
    void ExportUntilTheDialogEnds() {
        desk_.onModal = [](QDialog& dialog) {
            QSignalSpy finished(&dialog, &QDialog::finished);
            static_cast<TForm4&>(dialog).Timer1Timer();
            [&] { QVERIFY(finished.wait(60000)); }();
            return dialog.result();
        };
        window_->TntButton1Click();
    }

private slots:
    void initTestCase() { SetUpSandbox(); }
    void init() { OpenWindow(); }
    void cleanup() { CloseWindow(); }

    // Names with commas, quotes and line breaks come out as RFC 4180 quotes them, UTF-8 names
    // as they are, in list order, each with the output path the settings give.
    void exportToCsvSavesTheList() {
        TForm1& w = *window_;
        const QString out = MakeDir("csv out");
        const QStringList names = {"/in/plain.jpg",      "/in/a,b.png",      "/in/say \"hi\".gif",
                                   "/in/two\nlines.txt", "/in/crlf\r\n.bmp", "/in/caf\u00e9"};
        for (const QString& name : names) w.AddToList(name.toStdString());
        w.TntComboBox1->setCurrentText(QStringLiteral(".png"));
        w.TntEdit4->setText(out);
        const QString target = sandbox_.filePath("list.csv");
        desk_.saveAs = target;
        w.ExporttoCSV1->setEnabled(true);
        w.ExporttoCSV1->trigger();
        QCOMPARE(desk_.savesSuggested, QStringList({out + "/file list.csv"}));
        QCOMPARE(desk_.messages, QStringList());
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray o = QFile::encodeName(out);
        QCOMPARE(saved.readAll(),
                 "File,Output\r\n"
                 "/in/plain.jpg," +
                     o +
                     "/plain.png\r\n"
                     "\"/in/a,b.png\",\"" +
                     o +
                     "/a,b.png\"\r\n"
                     "\"/in/say \"\"hi\"\".gif\",\"" +
                     o +
                     "/say \"\"hi\"\".png\"\r\n"
                     "\"/in/two\nlines.txt\",\"" +
                     o +
                     "/two\nlines.png\"\r\n"
                     "\"/in/crlf\r\n.bmp\",\"" +
                     o +
                     "/crlf\r\n.png\"\r\n"
                     "/in/caf\xc3\xa9," +
                     o + "/caf\xc3\xa9.png\r\n");

        // No destination folder: the output column stays empty and the name is offered alone.
        w.TntEdit4->setText(QStringLiteral("Please select image output folder->"));
        w.ExporttoCSV1->trigger();
        QCOMPARE(desk_.savesSuggested.last(), QStringLiteral("file list.csv"));
        saved.close();
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().startsWith("File,Output\r\n/in/plain.jpg,\r\n\"/in/a,b.png\",\r\n"));

        // A folder that is not there: the message says so, and nothing is left behind.
        desk_.saveAs = sandbox_.filePath("no such folder/list.csv");
        w.ExporttoCSV1->trigger();
        QCOMPARE(desk_.messages.size(), 1);
        QVERIFY2(desk_.messages[0].startsWith("The file list could not be saved as " + desk_.saveAs + ": "),
                 qPrintable(desk_.messages[0]));
        // Cancelled: nothing happens.
        desk_.saveAs.clear();
        w.ExporttoCSV1->trigger();
        QCOMPARE(desk_.messages.size(), 1);
    }

    void exportRefusals_data() {
        QTest::addColumn<bool>("withFiles");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty list") << false << sandbox_.path()
                                    << "Please select files you want to extract Thumbnail  !";
        QTest::newRow("placeholder") << true << "Please select image output folder->"
                                     << "Please select image output folder!";
        QTest::newRow("missing folder") << true << sandbox_.filePath("no-such-folder")
                                        << "Please select image output folder!";
        QTest::newRow("a file, not a folder") << true << "/etc/hostname"
                                              << "Please select image output folder!";
    }

    void exportRefusals() {
        QFETCH(bool, withFiles);
        QFETCH(QString, folder);
        QFETCH(QString, message);
        TForm1& w = *window_;
        if (withFiles) AddFiles({Make("refused.txt")});
        w.TntEdit4->setText(folder);
        w.TntButton1Click();
        QCOMPARE(desk_.messages, QStringList({message}));
        QCOMPARE(desk_.modalCount, 0);
    }

    // The whole road: the dialog's timer starts the run, each file's path and the percentage
    // are shown, the files are written, and the final message says so.
    void exportThroughTheDialog() {
        TForm1& w = *window_;
        QStringList sources;
        for (const char* name : {"one.txt", "two.data", "three"}) sources << Make(QString::fromLatin1(name));
        AddFiles(sources);
        const QString out = MakeDir("out-full");
        w.TntEdit4->setText(out);  // no trailing "/"
        w.TntComboBox1->setCurrentText(QStringLiteral(".bmp"));
        w.TntEdit1->setText(QStringLiteral("100"));

        desk_.onModal = [&](QDialog& dialog) {
            auto& form = static_cast<TForm4&>(dialog);
            [&] {
                QCOMPARE(form.windowTitle(), QStringLiteral("Working..."));
                QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
                QCOMPARE(form.Label1->text(), QString());
                QCOMPARE(form.Label2->text(), QStringLiteral("0%"));
                QCOMPARE(form.TntButton1->text(), QStringLiteral("&Cancel"));  // shown "Cancel", Alt+C
                QCOMPARE(form.Timer1->interval(), 500);
                QVERIFY(form.Timer1->isActive());
            }();
            QSignalSpy finished(&form, &QDialog::finished);
            // The real timer starts the run: wait for the dialog to close itself.
            const bool closed = finished.wait(60000);
            [&] {
                QVERIFY(closed);
                QVERIFY(!form.Timer1->isActive());
                QCOMPARE(form.Label1->text(), sources[2]);
                QCOMPARE(form.Label2->text(), QStringLiteral("100%"));
                QCOMPARE(form.ProgressBar1->value(), 100);
                QCOMPARE(form.ProgressBar1->maximum(), 100);
            }();
            return form.result();
        };
        w.TntButton1->click();
        QCOMPARE(desk_.modalCount, 1);
        QCOMPARE(desk_.messages, QStringList({"Images has been generated!"}));
        for (const char* name : {"one.bmp", "two.bmp", "three.bmp"}) {
            QImageReader reader(out + "/" + name);
            QCOMPARE(reader.format(), QByteArray("bmp"));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), name);
            QCOMPARE(image.size(), QSize(100, 100));
        }
    }

    // A file whose thumbnailer never ends, at `slowAt` of four: while it is being made the
    // dialog shows its path and the percentage so far and the event loop runs; Cancel ends the
    // run within the limit, kills the thumbnailer, writes neither that file nor any later one,
    // leaves nothing half-made, and no message follows.
    // Cancel by a click, by Esc and by its mnemonic.
    void cancelAbandonsTheFileInProgress_data() {
        QTest::addColumn<int>("slowAt");
        QTest::addColumn<int>("how");
        QTest::newRow("click during file 2 of 4") << 1 << 0;
        QTest::newRow("click during the last file") << 3 << 0;
        QTest::newRow("Esc during file 2 of 4") << 1 << 1;
        QTest::newRow("Alt+C during file 2 of 4") << 1 << 2;
    }

    void cancelAbandonsTheFileInProgress() {
        QFETCH(int, slowAt);
        QFETCH(int, how);
        TForm1& w = *window_;
        QStringList sources;
        for (int i = 0; i < 4; ++i)
            sources << (i == slowAt ? MakeSlowFile(QStringLiteral("c%1.ttf").arg(i))
                                    : Make(QStringLiteral("c%1.txt").arg(i)));
        AddFiles(sources);
        w.ListView1->clearSelection();  // no preview's thumbnailer beside the export's
        const QString out = MakeDir(QStringLiteral("out-cancel-%1-%2").arg(slowAt).arg(how));
        w.TntEdit4->setText(out + "/");
        w.TntComboBox1->setCurrentText(QStringLiteral(".bmp"));

        qint64 cancelMs = -1;
        int ticks = 0;
        desk_.onModal = [&](QDialog& dialog) {
            auto& form = static_cast<TForm4&>(dialog);
            QSignalSpy finished(&form, &QDialog::finished);
            form.Timer1Timer();
            [&] {
                QTRY_COMPARE_WITH_TIMEOUT(form.Label1->text(), sources[slowAt], 30000);
                QTRY_COMPARE_WITH_TIMEOUT(SlowThumbnailerProcesses(), 1, 10000);
                QCOMPARE(form.Label2->text(), QStringLiteral("%1%").arg(slowAt * 25));
                QTimer tick;
                QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
                tick.start(10);
                QTest::qWait(200);
                QCOMPARE(finished.count(), 0);
                QElapsedTimer clock;
                clock.start();
                if (how == 0) QTest::mouseClick(form.TntButton1, Qt::LeftButton);
                if (how == 1) QTest::keyClick(&form, Qt::Key_Escape);
                if (how == 2) {
                    // A mnemonic reaches a window that is shown and active, as the real dialog is.
                    form.show();
                    form.activateWindow();
                    QVERIFY(QTest::qWaitForWindowActive(&form));
                    QTest::keyClick(&form, Qt::Key_C, Qt::AltModifier);
                }
                QVERIFY(finished.wait(10000));
                cancelMs = clock.elapsed();
            }();
            return form.result();
        };
        w.TntButton1Click();
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
        QVERIFY2(cancelMs >= 0 && cancelMs < kCancelLimitMs, qPrintable(QString::number(cancelMs)));
        QCOMPARE(desk_.messages, QStringList());
        QTRY_COMPARE_WITH_TIMEOUT(SlowThumbnailerProcesses(), 0, kCancelLimitMs);
        QStringList expected;
        for (int i = 0; i < slowAt; ++i) expected << QStringLiteral("c%1.bmp").arg(i);
        QStringList written = QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        const bool abandonedWritten = written.removeAll(QStringLiteral("c%1.bmp").arg(slowAt)) > 0;
        QCOMPARE(written, expected);  // the earlier files, and nothing later or half-made
        QVERIFY(!abandonedWritten);
    }

    // A file that cannot be written is reported at the end; the others are written, and a listed
    // source is never overwritten by an output.
    void exportReportsFailedFiles() {
        TForm1& w = *window_;
        const QString out = MakeDir("out-errors");
        const QString good = Make("good.txt");
        const QString blocked = Make("blocked.txt");
        MakeDir("out-errors/blocked.bmp");  // a folder where the output should go
        const QString source = out + "/self.bmp";
        WriteFile(source, "BM not really");
        AddFiles({good, blocked, source});
        w.TntEdit4->setText(out);
        w.TntComboBox1->setCurrentText(QStringLiteral(".bmp"));
        ExportUntilTheDialogEnds();
        QCOMPARE(desk_.messages,
                 QStringList({"Some errors happened because bad file format or file is opend by other application"}));
        QImageReader reader(out + "/good.bmp");
        QVERIFY(!reader.read().isNull());
        QVERIFY(QFileInfo(out + "/blocked.bmp").isDir());
        QFile self(source);
        QVERIFY(self.open(QIODevice::ReadOnly));
        QCOMPARE(self.readAll(), QByteArray("BM not really"));
    }

    // A listed file deleted before Export is a failure: the final message says so, nothing is
    // written for it, and the other file is.
    void aFileGoneBeforeExportIsAFailure() {
        TForm1& w = *window_;
        const QString out = MakeDir("out-gone");
        const QString kept = Make("kept.txt");
        const QString gone = Make("gone.txt");
        AddFiles({kept, gone});
        QVERIFY(QFile::remove(gone));
        w.TntEdit4->setText(out);
        w.TntComboBox1->setCurrentText(QStringLiteral(".bmp"));
        ExportUntilTheDialogEnds();
        QCOMPARE(desk_.messages,
                 QStringList({"Some errors happened because bad file format or file is opend by other application"}));
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"kept.bmp"}));
    }
};

QTEST_MAIN(ExportDialogTest)
#include "export_dialog_test.moc"
