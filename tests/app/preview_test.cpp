// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The preview: the selected entry's picture off the GUI thread, only the latest request's shown,
// a slow thumbnailer that never holds the window, and the maker's bitmaps read at every depth.
#include "tests/app/window_test_support.h"

class PreviewTest : public QObject, protected TWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { SetUpSandbox(); }
    void init() { OpenWindow(); }
    void cleanup() { CloseWindow(); }

    void selectionShowsAndHidesThePreview() {
        TForm1& w = *window_;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString file = Make("preview.txt");
        QSignalSpy shown(&w, &TForm1::PreviewShown);
        AddFiles({file});
        QVERIFY(w.Image1->isVisible());
        QVERIFY(!w.Label1->isVisible());
        QVERIFY(shown.wait(20000));
        const QPixmap picture = w.Image1->pixmap();
        QCOMPARE(picture.size(), QSize(80, 80));
        // Exactly the thumbnail maker's picture for that file at 80 pixels.
        TFileThumb thumb;
        thumb.SetSize(80);
        thumb.SetFileName(QFile::encodeName(file).toStdString());
        QCOMPARE(picture.toImage().convertToFormat(QImage::Format_RGB32), BitmapToImage(thumb.Bitmap()));

        w.ListView1->clearSelection();
        QVERIFY(!w.Image1->isVisible());
        QVERIFY(w.Label1->isVisible());
        CheckButtons(w, {false, true, true});

        QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, Qt::NoModifier,
                          w.ListView1->visualItemRect(w.ListView1->item(0, 0)).center());
        QVERIFY(w.Image1->isVisible());
        CheckButtons(w, {true, true, true});
    }

    // The maker's own promise, with a source that waits until it is abandoned: pictures are made
    // off the GUI thread, and only the latest request's picture is delivered.
    void previewMakerDeliversOnlyTheLatestRequest() {
        const Qt::HANDLE gui = QThread::currentThreadId();
        std::mutex lock;
        QStringList asked;
        std::atomic<int> abandoned{0};
        std::atomic<bool> onGuiThread{false};
        TPreviewMaker maker([&](const std::string& path, int size) {
            if (QThread::currentThreadId() == gui) onGuiThread = true;
            {
                std::lock_guard<std::mutex> hold(lock);
                asked << QString::fromStdString(path);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (path == "slow" && !CancelRequested() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (CancelRequested()) ++abandoned;
            QImage picture(size, size, QImage::Format_RGB32);
            picture.fill(path == "slow" ? Qt::red : Qt::green);
            return picture;
        });
        auto askedFor = [&](const QString& path) {
            std::lock_guard<std::mutex> hold(lock);
            return asked.count(path);
        };
        QSignalSpy ready(&maker, &TPreviewMaker::Ready);

        maker.Request("slow", 80);
        QTRY_COMPARE(askedFor("slow"), 1);
        maker.Request("fast", 64);
        QVERIFY(ready.wait(5000));
        const QImage picture = ready.at(0).at(0).value<QImage>();
        QCOMPARE(picture.size(), QSize(64, 64));
        QCOMPARE(picture.pixel(0, 0), QColor(Qt::green).rgb());
        QTRY_COMPARE(abandoned.load(), 1);
        QVERIFY(!maker.Pending());

        // Dropped while it is being made: nothing is delivered, even after its thread ends.
        maker.Request("slow", 80);
        QTRY_COMPARE(askedFor("slow"), 2);
        maker.Drop();
        QTRY_COMPARE(abandoned.load(), 2);
        QVERIFY(maker.Shutdown(kCancelLimitMs));
        QCoreApplication::processEvents();
        QCOMPARE(ready.count(), 1);
        QVERIFY(!onGuiThread);
    }

    // With the real thumbnail layer and a thumbnailer that never ends: the window goes on, a
    // slow file never shows the picture of the entry before it, and selecting another entry
    // abandons the slow one, whose thumbnailer is killed.
    void slowPreviewNeverHoldsTheWindow() {
        TForm1& w = *window_;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QSignalSpy shown(&w, &TForm1::PreviewShown);
        AddFiles({Make("before slow.txt", "text")});
        QVERIFY(shown.wait(20000));
        QVERIFY(!w.Image1->pixmap().isNull());

        AddFiles({MakeSlowFile("slow preview.ttf")});
        QVERIFY(w.Previews->Pending());
        QTRY_COMPARE_WITH_TIMEOUT(SlowThumbnailerProcesses(), 1, 10000);
        QTRY_VERIFY(w.Image1->pixmap().isNull());  // the text file's picture does not linger
        w.ListView1->selectRow(0);
        QTRY_COMPARE_WITH_TIMEOUT(SlowThumbnailerProcesses(), 0, kCancelLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 20000);
        QVERIFY(!w.Image1->pixmap().isNull());
    }

    void closingLetsGoOfAThumbnailAtOnce() {
        TForm1& w = *window_;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        AddFiles({MakeSlowFile("slow at exit.ttf")});
        QTRY_COMPARE_WITH_TIMEOUT(SlowThumbnailerProcesses(), 1, 10000);
        QElapsedTimer clock;
        clock.start();
        w.TntButton2->click();
        QVERIFY(!w.isVisible());
        QVERIFY(w.StopBackgroundWork(kCancelLimitMs));
        QTRY_COMPARE_WITH_TIMEOUT(SlowThumbnailerProcesses(), 0, kCancelLimitMs);
        QVERIFY2(clock.elapsed() < kCancelLimitMs, qPrintable(QString::number(clock.elapsed())));
    }

    void removeAllAsksForNoPreview() {
        TForm1& w = *window_;
        QStringList files;
        for (int i = 0; i < 30; ++i) files << Make(QStringLiteral("all%1.txt").arg(i));
        AddFiles(files);
        w.ListView1->selectRow(10);
        const uint64_t asked = w.Previews->RequestCount();
        QCOMPARE(asked, uint64_t(2));
        w.ToolButton4->click();
        QCOMPARE(w.ListView1->rowCount(), 0);
        QCOMPARE(w.Previews->RequestCount(), asked);
        QVERIFY(!w.Previews->Pending());
        QVERIFY(w.Image1->isHidden());
    }

    // The maker may hand over a picture of any depth; rows are padded to 4 bytes.
    void bitmapToImageReadsEveryDepth_data() {
        QTest::addColumn<int>("bits");
        QTest::newRow("1 bit with a table") << 1;
        QTest::newRow("8 bits with a table") << 8;
        QTest::newRow("24 bits") << 24;
        QTest::newRow("32 bits") << 32;
    }

    void bitmapToImageReadsEveryDepth() {
        QFETCH(int, bits);
        const QList<QRgb> colours = {qRgb(250, 10, 20), qRgb(5, 200, 30),  qRgb(0, 40, 220),
                                     qRgb(90, 90, 90),  qRgb(255, 255, 0), qRgb(1, 2, 3)};
        TBitmap bitmap;
        bitmap.SetSize(3, 2);
        bitmap.SetBitsPerPixel(bits);
        QImage expected(3, 2, QImage::Format_RGB32);
        if (bits <= 8) {
            auto& table = bitmap.ColorTable();
            table.assign(bits == 1 ? 2 : 256, RGBColor(0, 0, 0));
            for (int i = 0; i < (bits == 1 ? 2 : 6); ++i)
                table[i] = RGBColor(qRed(colours[i]), qGreen(colours[i]), qBlue(colours[i]));
        }
        for (int y = 0; y < 2; ++y) {
            uint8_t* row = bitmap.ScanLine(y);
            for (int x = 0; x < 3; ++x) {
                const int i = y * 3 + x;
                if (bits == 1) {
                    if (i % 2) row[0] |= static_cast<uint8_t>(0x80 >> x);
                    expected.setPixel(x, y, colours[i % 2]);
                } else if (bits == 8) {
                    row[x] = static_cast<uint8_t>(i);
                    expected.setPixel(x, y, colours[i]);
                } else {
                    uint8_t* p = row + x * (bits / 8);
                    p[0] = qBlue(colours[i]);
                    p[1] = qGreen(colours[i]);
                    p[2] = qRed(colours[i]);
                    expected.setPixel(x, y, colours[i]);
                }
            }
        }
        QCOMPARE(BitmapToImage(bitmap), expected);
    }
};

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
