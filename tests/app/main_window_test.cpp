// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The main window, the file list and the About box, driven on the offscreen platform. Every
// dialog, message box and link goes through the test's own TUserDialogs, so no test waits on a
// modal window.
#include "tests/app/window_test_support.h"

// Each private slot is a Qt Test case run in the order declared. The sandbox is set up once for
// the whole class, while every case and every data row gets a window of its own from init and
// loses it in cleanup, so no case sees another's list or selection.
class MainWindowTest : public QObject, protected TWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { SetUpSandbox(); }
    // Qt Test calls init before each case and before each row of a data-driven case, so a row
    // never inherits the previous row's entries.
    void init() { OpenWindow(); }
    // cleanup runs after each case even when a check has failed and returned early, so a failing
    // case still leaves no window open for the next.
    void cleanup() { CloseWindow(); }

    // The window as constructed, before any list, settings or user action: its named controls, its
    // English captions and its empty-list state.
    void startsWithItsControlsAndCaptions() {
        TForm1& w = *window_;
        QCOMPARE(w.windowTitle(), QStringLiteral("Quorvane Pictolith"));
        QVERIFY(!w.windowIcon().isNull());
        // Looked up by objectName, so renaming a control fails here; the keyboard-order case below
        // also compares these names.
        for (const char* name :
             {"TntToolBar1",  "ToolButton1",   "ToolButton2", "ToolButton3",     "ToolButton4", "ToolButton5",
              "ListView1",    "TntPanel1",     "GroupBox1",   "Image1",          "Label1",      "TntGroupBox3",
              "TntComboBox1", "TntEdit1",      "TntEdit4",    "TntSpeedButton1", "TntButton3",  "TntButton1",
              "TntButton2",   "TntStatusBar1", "PopupMenu1"})
            QVERIFY2(w.findChild<QObject*>(QString::fromLatin1(name)), name);

        QCOMPARE(Shown(w.ToolButton1->text()), QStringLiteral("Add files"));
        QCOMPARE(w.ToolButton2->text(), QStringLiteral("Add folder"));
        QCOMPARE(w.ToolButton3->text(), QStringLiteral("Remove"));
        QCOMPARE(w.ToolButton4->text(), QStringLiteral("Remove all"));
        QCOMPARE(w.ToolButton5->text(), QStringLiteral("Help on line"));
        QCOMPARE(w.ListView1->horizontalHeaderItem(0)->text(), QStringLiteral("File list"));
        // One selected row at most, which SelectedRow and the neighbour rules below rely on.
        QCOMPARE(w.ListView1->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(w.ListView1->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(w.ListView1->textElideMode(), Qt::ElideMiddle);  // a long path keeps its file name in sight
        QCOMPARE(w.GroupBox1->title(), QStringLiteral("Thumbnail"));
        QCOMPARE(w.Label1->text(), QStringLiteral("How to start?"));
        QVERIFY(w.Label1->font().bold());
        QCOMPARE(w.TntGroupBox3->title(), QStringLiteral("Output setting"));
        QStringList types;
        for (int i = 0; i < w.TntComboBox1->count(); ++i) types << w.TntComboBox1->itemText(i);
        // This order fixes the indices saved settings map to: ".jpg" is 0 and ".png" is 4, the
        // index the settings case sets to get ".png".
        QCOMPARE(types, QStringList({".jpg", ".jpeg", ".bmp", ".gif", ".png"}));
        QCOMPARE(w.TntComboBox1->currentText(), QStringLiteral(".jpg"));
        // Not editable, so no type outside these five can be entered.
        QVERIFY(!w.TntComboBox1->isEditable());
        // 128 is also the value any saved size outside the accepted range falls back to.
        QCOMPARE(w.TntEdit1->text(), QStringLiteral("128"));
        // The prompt is the edit's own text, not a placeholder, so the cases that expect no
        // destination compare against this exact string, arrow included.
        QCOMPARE(w.TntEdit4->text(), QStringLiteral("Please select image output folder->"));
        QCOMPARE(Shown(w.TntButton3->text()), QStringLiteral("Open destination folder"));
        QCOMPARE(Shown(w.TntButton1->text()), QStringLiteral("Export"));
        QCOMPARE(Shown(w.TntButton2->text()), QStringLiteral("Exit"));
        QVERIFY(w.TntButton1->font().bold() && w.TntButton2->font().bold());
        QCOMPARE(w.TntStatusBar1Panel->text(),
                 QStringLiteral("Tips: You can drag and drop files to File list. Mouse double click to remove the "
                                "file from File list."));

        // Items are indented by two spaces in the same list as their menu titles, so one
        // comparison checks titles, items and their order together.
        QStringList menus;
        for (QAction* menu : w.menuBar()->actions()) {
            menus << Shown(menu->text());
            // Every menu title and item must contain '&', giving each a keyboard mnemonic.
            QVERIFY2(menu->text().contains(QLatin1Char('&')), qPrintable(menu->text()));
            // Each action of the menu bar is taken to carry a submenu; menu() would be null for a
            // plain action.
            for (QAction* item : menu->menu()->actions()) {
                menus << "  " + Shown(item->text());
                QVERIFY2(item->text().contains(QLatin1Char('&')), qPrintable(item->text()));
            }
        }
        QCOMPARE(menus, QStringList({"File", "  Exit", "Help", "  Help", "  Email Support", "  About"}));
        QStringList popup;
        for (QAction* item : w.PopupMenu1->actions()) popup << Shown(item->text());
        QCOMPARE(popup, QStringList({"Add files", "Add folder", "Remove", "Remove all", "Export to CSV"}));

        QCOMPARE(w.ListView1->rowCount(), 0);
        // The three flags line up with Remove, Remove all and Export, as the case with entries but
        // no selection shows with {false, true, true}.
        CheckButtons(w, {false, false, false});
        // With nothing listed the picture is hidden and the prompt label shown in its place.
        QVERIFY(w.Image1->isHidden());
        QVERIFY(!w.Label1->isHidden());
    }

    void addFilesSkipsExactDuplicatesAndSelectsTheLast() {
        TForm1& w = *window_;
        AddFiles({"/data/a.txt", "/data/b.txt"});
        QCOMPARE(Texts(w), QStringList({"/data/a.txt", "/data/b.txt"}));
        // The last path added is selected: row 1 of two.
        QCOMPARE(SelectedRow(w), 1);
        CheckButtons(w, {true, true, true});

        // The selection is moved away first, so the next check proves that an add made only of
        // duplicates still selects the last entry.
        w.ListView1->selectRow(0);
        // Already listed: nothing added, the last entry selected all the same. Letter case counts.
        AddFiles({"/data/b.txt", "/data/a.txt"});
        QCOMPARE(Texts(w), QStringList({"/data/a.txt", "/data/b.txt"}));
        QCOMPARE(SelectedRow(w), 1);
        // "/data/A.txt" differs from "/data/a.txt" only in case and is added; "c.txt" given twice
        // in one call is added once, making four rows with the last at 3.
        AddFiles({"/data/A.txt", "/data/a.txt", "/data/c.txt", "/data/c.txt"});
        QCOMPARE(Texts(w), QStringList({"/data/a.txt", "/data/b.txt", "/data/A.txt", "/data/c.txt"}));
        QCOMPARE(SelectedRow(w), 3);

        w.ListView1->selectRow(0);
        // No files are queued for the dialog, so it counts as cancelled: unlike a duplicate add, a
        // cancel leaves the selection on row 0.
        window_->ToolButton1Click();  // the dialog cancelled
        QCOMPARE(w.ListView1->rowCount(), 4);
        QCOMPARE(SelectedRow(w), 0);
    }

    void addFolderTakesTheFolderOwnFilesOnly() {
        TForm1& w = *window_;
        // The folder holds a plain file, a dot file, a "~$" file and a subfolder with a file of
        // its own; only the first two may be listed.
        const QString folder = MakeDir("pick");
        WriteFile(folder + "/photo.jpg");
        WriteFile(folder + "/.hidden");
        WriteFile(folder + "/~$report.docx");
        MakeDir("pick/sub");
        WriteFile(folder + "/sub/inner.txt");

        desk_.foldersToChoose.push_back(folder + "/");  // a trailing "/" gives one "/" before the name
        // Counting selectionChanged proves the new selection went through the selection model,
        // where listeners of that signal see it.
        QSignalSpy selection(w.ListView1->selectionModel(), &QItemSelectionModel::selectionChanged);
        w.ToolButton2->click();
        // The title of each folder dialog opened is recorded, one entry per dialog.
        QCOMPARE(desk_.folderTitles, QStringList({"Please select folder"}));
        QStringList got = Texts(w);
        // Sorted because the order of a folder listing is not fixed here; SelectedRow still refers
        // to the list's own order, where row 1 is the last added.
        got.sort();
        QCOMPARE(got, QStringList({folder + "/.hidden", folder + "/photo.jpg"}));
        QCOMPARE(SelectedRow(w), 1);
        QVERIFY(selection.count() > 0);

        // The same folder again adds nothing and leaves the selection alone.
        w.ListView1->selectRow(0);
        // This time without a trailing "/", yet the paths built match those already listed, so
        // nothing new is added.
        desk_.foldersToChoose.push_back(folder);
        // The popup menu's action reaches the same command as the tool button.
        w.Addfolder1->trigger();
        QCOMPARE(w.ListView1->rowCount(), 2);
        QCOMPARE(SelectedRow(w), 0);

        // Only subfolders, a folder with "~$" in its path, and a cancelled browser: nothing.
        const QString tilde = MakeDir("old~$copy");
        WriteFile(tilde + "/kept.txt");
        // A folder that will hold only a subfolder, so the first of the three adds below finds no
        // file of its own.
        desk_.foldersToChoose.push_back(MakeDir("onlysub") + "/");
        MakeDir("onlysub/inner");
        w.ToolButton2Click();
        desk_.foldersToChoose.push_back(tilde);
        w.ToolButton2Click();
        // Nothing is queued for this third browser, so it counts as cancelled.
        w.ToolButton2Click();
        QCOMPARE(w.ListView1->rowCount(), 2);
        QCOMPARE(SelectedRow(w), 0);
    }

    // `pictolith FILE...`: a folder adds its own files as Add folder does, a file is added as
    // Add files adds it, duplicates and names of nothing are skipped, the last entry selected.
    void commandLinePathsAreListed() {
        TForm1& w = *window_;
        const QString folder = MakeDir("named");
        WriteFile(folder + "/in folder.txt");
        WriteFile(folder + "/~$lock.txt");
        MakeDir("named/sub");
        WriteFile(folder + "/sub/deeper.txt");
        const QString file = Make("named file.txt");
        // Paths are handed over as bytes in the local file name encoding, as program arguments
        // arrive.
        const std::string missing = QFile::encodeName(sandbox_.filePath("nothing here")).toStdString();
        const std::vector<std::string> skipped =
            w.OpenPaths({QFile::encodeName(file).toStdString(), QFile::encodeName(folder).toStdString(), missing,
                         QFile::encodeName(file).toStdString()});
        // The file given twice is listed once and is not reported as skipped; the folder gives
        // only its own file, without the "~$" one or the subfolder's.
        QCOMPARE(Texts(w), QStringList({file, folder + "/in folder.txt"}));
        // Only the path that names nothing comes back as skipped.
        QCOMPARE(skipped, std::vector<std::string>{missing});
        QCOMPARE(SelectedRow(w), 1);
        // A single preview request for the whole batch: the last entry selected, not one per path
        // added.
        QCOMPARE(w.Previews->RequestCount(), uint64_t(1));
        CheckButtons(w, {true, true, true});
    }

    // Each row gives the arguments, the absolute paths expected with "/work" as the current
    // folder, and the error text, empty when none.
    void commandLineArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("error");
        QTest::newRow("relative, with dots and doubled slashes")
            << QStringList({"a/./b.jpg", "..//up.png", "."})
            << QStringList({"/work/a/b.jpg", "/work/../up.png", "/work"}) << "";
        QTest::newRow("absolute kept, trailing slash dropped")
            << QStringList({"/p//q/"}) << QStringList({"/p/q"}) << "";
        QTest::newRow("after -- a dash is a name")
            << QStringList({"--", "-x", "--help"}) << QStringList({"/work/-x", "/work/--help"}) << "";
        // An unknown option gives an error, yet the names after it are still collected.
        QTest::newRow("unknown option") << QStringList({"--bogus", "f"}) << QStringList({"/work/f"})
                                        << "unknown option --bogus";
    }

    void commandLineArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, paths);
        QFETCH(QString, error);
        std::vector<std::string> given;
        for (const QString& argument : arguments) given.push_back(argument.toStdString());
        // The current folder is passed in, so the result does not depend on where the test process
        // runs.
        const TCommandLine line = ParseCommandLine(given, "/work");
        QStringList got;
        for (const std::string& path : line.Paths) got << QString::fromStdString(path);
        QCOMPARE(got, paths);
        QCOMPARE(QString::fromStdString(line.Error), error);
        // None of these rows asks for help, so Help stays false throughout.
        QVERIFY(!line.Help);
    }

    // Tab leaves the list and moves nothing in it; Delete removes the selected entry there (and
    // only there); the shortcuts reach their commands; Enter presses the focused button.
    void keyboard() {
        TForm1& w = *window_;
        // Key events need an active window; without it the focus checks below would not see focus
        // move.
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        AddFiles({"/k/one", "/k/two", "/k/three"});
        w.ListView1->selectRow(1);
        // Recorded so the Tab loop can be shown to ask for no preview.
        const uint64_t asked = w.Previews->RequestCount();
        // Tab, Shift+Tab (sent as Backtab), Ctrl+Tab and Ctrl+Shift+Tab: each must take the focus
        // out of the list.
        for (const auto& [key, modifiers] : {std::pair{Qt::Key_Tab, Qt::KeyboardModifiers(Qt::NoModifier)},
                                             std::pair{Qt::Key_Backtab, Qt::KeyboardModifiers(Qt::ShiftModifier)},
                                             std::pair{Qt::Key_Tab, Qt::KeyboardModifiers(Qt::ControlModifier)},
                                             std::pair{Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier}}) {
            // Focus is put back each round, since the previous key has moved it away; QTRY_VERIFY
            // waits until it arrives.
            w.ListView1->setFocus();
            QTRY_VERIFY(w.ListView1->hasFocus());
            QTest::keyClick(w.ListView1, key, modifiers);
            // On failure the message names the key combination that stayed in the list.
            QVERIFY2(!w.ListView1->hasFocus(), qPrintable(QKeySequence(key | modifiers).toString()));
        }
        QCOMPARE(SelectedRow(w), 1);
        QCOMPARE(w.Previews->RequestCount(), asked);

        w.ListView1->setFocus();
        // Delete in the list removes "/k/two", the selected row 1, and selects the one before it,
        // row 0.
        QTest::keyClick(w.ListView1, Qt::Key_Delete);
        QCOMPARE(Texts(w), QStringList({"/k/one", "/k/three"}));
        QCOMPARE(SelectedRow(w), 0);
        w.TntEdit1->setFocus();
        w.TntEdit1->setCursorPosition(0);
        // In the size edit, Delete removes the character after the cursor: "128" with the cursor
        // at 0 becomes "28", and the list keeps both rows.
        QTest::keyClick(w.TntEdit1, Qt::Key_Delete);
        QCOMPARE(w.TntEdit1->text(), QStringLiteral("28"));
        QCOMPARE(w.ListView1->rowCount(), 2);

        desk_.filesToChoose.push_back({"/k/four"});
        // Ctrl+O works from the size edit as well and adds the one queued file, giving three rows.
        QTest::keyClick(w.TntEdit1, Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(w.ListView1->rowCount(), 3);
        // Ctrl+Shift+O opens the folder dialog; nothing is queued for it, so only its title is
        // recorded.
        QTest::keyClick(w.ListView1, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(desk_.folderTitles, QStringList({"Please select folder"}));
        QTest::keyClick(w.ListView1, Qt::Key_F1);
        QCOMPARE(desk_.opened.size(), 1);
        QCOMPARE(desk_.opened[0], QUrl::fromLocalFile(w.ManualFile));

        w.TntButton1->setFocus();
        // Return presses the focused Export button; the list is not empty, so the missing
        // destination is what is reported.
        QTest::keyClick(w.TntButton1, Qt::Key_Return);
        QTRY_COMPARE(desk_.messages, QStringList({"Please select image output folder!"}));
        w.TntSpeedButton1->setFocus();
        // Keypad Enter on the destination button opens its folder dialog, the second folder dialog
        // of this case.
        QTest::keyClick(w.TntSpeedButton1, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(desk_.folderTitles.size(), 2);

        // Ctrl+Q closes the window.
        QTest::keyClick(w.ListView1, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!w.isVisible());
    }

    // Rows give the list length, the row removed and the row expected selected afterwards, -1 for
    // none. With three entries, removing row 1 selects row 0, the one before.
    void removeSelectsTheNeighbour_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("selectedAfter");
        QTest::newRow("first of three selects the new first") << 3 << 0 << 0;
        QTest::newRow("middle selects the one before") << 3 << 1 << 0;
        QTest::newRow("last selects the one before") << 3 << 2 << 1;
        QTest::newRow("only entry leaves nothing selected") << 1 << 0 << -1;
    }

    void removeSelectsTheNeighbour() {
        QFETCH(int, count);
        QFETCH(int, removed);
        QFETCH(int, selectedAfter);
        TForm1& w = *window_;
        QStringList files;
        // Real files in the sandbox: r0.txt, r1.txt and so on.
        for (int i = 0; i < count; ++i) files << Make(QStringLiteral("r%1.txt").arg(i));
        AddFiles(files);
        w.ListView1->selectRow(removed);
        const uint64_t asked = w.Previews->RequestCount();
        w.ToolButton3->click();
        // The neighbour's preview only, none for the entry going.
        QCOMPARE(w.Previews->RequestCount() - asked, uint64_t(selectedAfter < 0 ? 0 : 1));

        QStringList expected = files;
        expected.removeAt(removed);
        QCOMPARE(Texts(w), expected);
        QCOMPARE(SelectedRow(w), selectedAfter);
        // Once the last entry is gone, the preview is hidden and the prompt shown again, as at
        // start.
        if (selectedAfter < 0) {
            CheckButtons(w, {false, false, false});
            QVERIFY(w.Image1->isHidden());
            QVERIFY(!w.Label1->isHidden());
        } else {
            CheckButtons(w, {true, true, true});
            QVERIFY(!w.Image1->isHidden());
        }
    }

    void removeWithoutSelectionAndRemoveAll() {
        TForm1& w = *window_;
        AddFiles({"/x/1", "/x/2", "/x/3"});
        w.ListView1->clearSelection();
        // With entries but no selection, only Remove is disabled.
        CheckButtons(w, {false, true, true});
        // The slot is called directly, past the disabled button, and still removes nothing without
        // a selection.
        w.ToolButton3Click();
        QCOMPARE(w.ListView1->rowCount(), 3);

        w.ListView1->selectRow(1);
        // Remove all clears the list whatever row is selected.
        w.Removeall1->trigger();
        QCOMPARE(w.ListView1->rowCount(), 0);
        CheckButtons(w, {false, false, false});
        QVERIFY(w.Image1->isHidden());
    }

    void doubleClickRemovesTheEntry() {
        TForm1& w = *window_;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        AddFiles({"/y/one", "/y/two", "/y/three"});
        // Row 1's rectangle, in the viewport's coordinates that the mouse events below use.
        const QRect second = w.ListView1->visualItemRect(w.ListView1->item(1, 0));
        // A real double click is a click followed by the double-click event.
        QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        QTest::mouseDClick(w.ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
        // The double-clicked "/y/two" is gone and the row before it, row 0, is selected.
        QCOMPARE(Texts(w), QStringList({"/y/one", "/y/three"}));
        QCOMPARE(SelectedRow(w), 0);

        // Below the last entry: the selection is cleared and nothing is removed.
        const QPoint empty(5, w.ListView1->viewport()->height() - 5);
        QTest::mouseClick(w.ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
        QTest::mouseDClick(w.ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, empty);
        QCOMPARE(w.ListView1->rowCount(), 2);
    }

    void dropAddsFilesWithAnExtension() {
        TForm1& w = *window_;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QString a = Make("drop a.txt");
        const QString b = Make("drop.PNG");
        const QString noExtension = Make("README");
        // The only dot is in the folder's name, so the file itself has no extension.
        const QString dottedFolderFile = MakeDir("v1.2") + "/notes";
        WriteFile(dottedFolderFile);
        const QString tilde = Make("~$draft.docx");
        const QString folder = MakeDir("folder.d");
        // A name that is not valid UTF-8 keeps its bytes.
        const QByteArray latin1 = QFile::encodeName(sandbox_.path()) + "/caf\xe9.txt";
        // The file is made with open() from the raw bytes, since a path given as a QString would
        // be converted through UTF-8.
        const int fd = ::open(latin1.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);

        AddFiles({a});
        bool accepted = false;
        // Of these, only "drop.PNG" and the Latin-1 name are new and acceptable: a file with no
        // extension, one whose dot is in its folder's name, a "~$" name, a folder, a missing file
        // and a web address are all left out, and the already listed one is not added again.
        SendDrop(w.ListView1->viewport(),
                 {QUrl::fromLocalFile(a), QUrl::fromLocalFile(noExtension), QUrl::fromLocalFile(dottedFolderFile),
                  QUrl::fromLocalFile(tilde), QUrl::fromLocalFile(folder),
                  QUrl::fromLocalFile(sandbox_.filePath("gone.txt")), QUrl(QStringLiteral("https://example.org/x.png")),
                  QUrl::fromLocalFile(b), FileUrlOfBytes(latin1)},
                 &accepted);
        QVERIFY(accepted);
        // ListPaths returns bytes, so the Latin-1 name can be compared byte for byte.
        const std::vector<std::string> paths = w.ListPaths();
        QCOMPARE(paths.size(), size_t(3));
        QCOMPARE(QString::fromStdString(paths[0]), a);
        QCOMPARE(QString::fromStdString(paths[1]), b);
        QCOMPARE(QByteArray::fromStdString(paths[2]), latin1);
        // The last entry added, row 2, is selected.
        QCOMPARE(SelectedRow(w), 2);
        // After a drop the focus is in the list.
        QTRY_VERIFY(w.ListView1->hasFocus());

        // Aimed anywhere else, a drop is not the list's.
        SendDrop(w.TntEdit1, {QUrl::fromLocalFile(noExtension), QUrl::fromLocalFile(Make("other.txt"))});
        QCOMPARE(w.ListView1->rowCount(), 3);
        // Nothing new: the selection stays where it is.
        w.ListView1->selectRow(0);
        SendDrop(w.ListView1->viewport(), {QUrl::fromLocalFile(a)});
        QCOMPARE(SelectedRow(w), 0);
        // QTemporaryDir cannot remove a name that is not valid UTF-8.
        ::unlink(latin1.constData());
    }

    // Rows give the folder the dialog returns, empty for a cancel, and the box's text expected
    // afterwards.
    void destinationFolderButton_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("box");
        // The root already ends in "/" and gets no second one.
        QTest::newRow("root") << "/"
                              << "/";
        QTest::newRow("folder gets a slash") << "/home/me/Photos"
                                             << "/home/me/Photos/";
        QTest::newRow("cancelled leaves the box") << ""
                                                  << "/kept/";
    }

    void destinationFolderButton() {
        QFETCH(QString, chosen);
        QFETCH(QString, box);
        TForm1& w = *window_;
        // Set first, so the cancelled row can show the box left as it was.
        w.TntEdit4->setText(QStringLiteral("/kept/"));
        desk_.foldersToChoose.push_back(chosen);
        w.TntSpeedButton1->click();
        QCOMPARE(desk_.folderTitles, QStringList({"Please select image output folder"}));
        QCOMPARE(w.TntEdit4->text(), box);
    }

    void linksOpenTheirAddresses() {
        TForm1& w = *window_;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Every way to the help opens the manual's first page, a file of this build's source tree
        // (where the installed program finds its installed copy): F1, Help on line, the Help menu,
        // and a click on the preview box, its prompt, or the picture once one is shown.
        QTest::keyClick(&w, Qt::Key_F1);
        w.ToolButton5->click();
        w.Help2->trigger();
        QTest::mouseClick(w.Label1, Qt::LeftButton);
        QTest::mouseClick(w.GroupBox1, Qt::LeftButton, Qt::NoModifier, QPoint(3, w.GroupBox1->height() - 3));
        AddFiles({Make("shown.txt")});
        // QTRY_VERIFY waits, as the picture may be shown only once the event loop has run.
        QTRY_VERIFY(w.Image1->isVisible());
        QTest::mouseClick(w.Image1, Qt::LeftButton);
        // Six routes, six opens, each of the same manual file.
        QCOMPARE(desk_.opened.size(), 6);
        for (const QUrl& url : desk_.opened) QCOMPARE(url, QUrl::fromLocalFile(w.ManualFile));
        // The manual is an "index.html" in a folder named "manual", and it is an HTML page.
        const QFileInfo manual(w.ManualFile);
        QCOMPARE(manual.fileName(), QStringLiteral("index.html"));
        QCOMPARE(manual.dir().dirName(), QStringLiteral("manual"));
        QFile page(w.ManualFile);
        QVERIFY(page.open(QIODevice::ReadOnly));
        QVERIFY(page.readAll().contains("<html"));
        // No message was raised by any of these opens.
        QVERIFY(desk_.messages.isEmpty());
        desk_.opened.clear();

        // The maker's site is in the About box only.
        for (QAction* item : w.menuBar()->findChildren<QAction*>())
            QVERIFY2(!Shown(item->text()).contains(QStringLiteral("Website")), qPrintable(item->text()));

        w.EmailSupport1->trigger();
        QCOMPARE(desk_.opened.size(), 1);
        QCOMPARE(desk_.opened[0].scheme(), QStringLiteral("mailto"));
        // The mail link's subject is the program's name.
        QVERIFY(desk_.opened[0].toString().endsWith(QStringLiteral("?subject=Quorvane Pictolith")));

        const QString folder = MakeDir("somewhere") + "/";
        w.TntEdit4->setText(folder);
        w.TntButton3->click();
        QCOMPARE(desk_.opened.size(), 2);
        // The destination opens as a local folder URL, trailing "/" kept.
        QCOMPARE(desk_.opened[1], QUrl::fromLocalFile(folder));
        // With no folder chosen it asks for one and opens nothing.
        for (const QString& text : {QStringLiteral("Please select image output folder->"), folder + "gone"}) {
            w.TntEdit4->setText(text);
            w.TntButton3->click();
            QCOMPARE(desk_.opened.size(), 2);
            QCOMPARE(desk_.messages.last(), QStringLiteral("Please select image output folder!"));
        }
    }

    // When no program takes a link, a mail address or the destination folder, a message says
    // so, from the main window and from the About box.
    void nothingToOpenWithIsReported() {
        TForm1& w = *window_;
        // With this set, every open is reported as failed, so the four attempts below give four
        // messages in the order made.
        desk_.nothingOpens = true;
        const QString folder = MakeDir("somewhere") + "/";
        w.TntEdit4->setText(folder);
        w.TntButton3->click();
        w.Help2->trigger();
        w.EmailSupport1->trigger();
        // The About box's web link is clicked without showing the box.
        QTest::mouseClick(w.Form3->TntLabel5, Qt::LeftButton);
        QCOMPARE(desk_.messages.size(), 4);
        QCOMPARE(desk_.messages[0], "No program on this computer could open " + folder + ".");
        // The manual's message names its file, to be opened by hand.
        QCOMPARE(desk_.messages[1],
                 "No program on this computer could open the manual. Open " + w.ManualFile + " with a web browser.");
        QVERIFY(desk_.messages[2].contains(QStringLiteral("mailto:")));
        // The web address is named with its trailing "/".
        QCOMPARE(desk_.messages[3], "No program on this computer could open " + QString::fromLatin1(kWebSite) + "/.");

        // A manual that is not there is named as missing, and nothing is asked to open it.
        desk_.opened.clear();
        // Repointed to a path in the sandbox that is never created.
        w.ManualFile = sandbox_.filePath(QStringLiteral("no-manual/index.html"));
        w.ToolButton5->click();
        // The file's existence is checked before any open is asked for.
        QVERIFY(desk_.opened.isEmpty());
        QCOMPARE(desk_.messages.last(), "The manual is not installed: " + w.ManualFile + " is missing.");
    }

    // The desktop's opener tells by its exit status whether some program took the address.
    void desktopOpenerReportsItsFailure_data() {
        // Rows give the exit status of the fake opener and whether a failure must be reported; any
        // non-zero status counts as one.
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("failed");
        QTest::newRow("opened") << 0 << false;
        QTest::newRow("no program for it") << 3 << true;
        QTest::newRow("the file is not there") << 2 << true;
    }

    void desktopOpenerReportsItsFailure() {
        QFETCH(int, status);
        QFETCH(bool, failed);
        // A separate folder per row, so the rows' scripts and output files never meet.
        const QString bin = MakeDir(QStringLiteral("bin-%1").arg(status));
        const QString asked = sandbox_.filePath(QStringLiteral("asked-%1").arg(status));
        const QString opener = bin + "/xdg-open";
        // The fake opener writes its first argument to a file and exits with the row's status.
        WriteFile(opener,
                  QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n").arg(asked).arg(status).toUtf8());
        // The script must be executable for a PATH lookup to run it.
        QFile::setPermissions(opener, QFile::permissions(opener) | QFileDevice::ExeOwner);
        const QByteArray path = qgetenv("PATH");
        // The sandbox's opener comes first on PATH. PATH is restored right after the call, so the
        // check relies on the opener being found during OpenWithDesktop itself.
        qputenv("PATH", QFile::encodeName(bin) + ":" + path);
        bool reported = false;
        // The callback runs only when the opener reports failure.
        OpenWithDesktop(QUrl::fromLocalFile(QStringLiteral("/some folder/")), [&] { reported = true; });
        qputenv("PATH", path);
        // Waits until the script has run and written its argument.
        QTRY_VERIFY(QFile::exists(asked));
        QTest::qWait(100);  // the opener's end reaches the event loop
        QCOMPARE(reported, failed);
        QFile argument(asked);
        QVERIFY(argument.open(QIODevice::ReadOnly));
        // The opener received the plain local path, space and all, not the URL form of the folder.
        QCOMPARE(argument.readAll(), QByteArray("/some folder/"));
    }

    // What the user set comes back at the next start: the window's size and place, the type, the
    // size, the destination and the folders the add dialogs start in.
    void settingsComeBackAtTheNextStart() {
        TForm1& w = *window_;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Restored later to exactly this rectangle.
        const QRect placed(37, 41, 610, 470);
        w.setGeometry(placed);
        // Index 4 is ".png".
        w.TntComboBox1->setCurrentIndex(4);
        w.TntEdit1->setText(QStringLiteral("200"));
        const QString destination = MakeDir(QStringLiteral("kept/out")) + "/";
        w.TntEdit4->setText(destination);
        // The file dialog should next start in this folder, the one holding the last file added.
        const QString files = MakeDir(QStringLiteral("kept/files"));
        AddFiles({Make(QStringLiteral("kept/files/a.txt"))});
        const QString folder = MakeDir(QStringLiteral("kept/folder"));
        desk_.foldersToChoose.push_back(folder);
        w.ToolButton2Click();
        // Closing the window writes the settings file.
        w.close();
        QVERIFY(QFile::exists(SettingsFile()));

        // Reopened with the settings file left in place.
        OpenWindow(/*keepSettings=*/true);
        TForm1& again = *window_;
        QCOMPARE(again.TntComboBox1->currentText(), QStringLiteral(".png"));
        QCOMPARE(again.TntEdit1->text(), QStringLiteral("200"));
        QCOMPARE(again.TntEdit4->text(), destination);
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QCOMPARE(again.geometry(), placed);
        again.ToolButton1Click();
        again.ToolButton2Click();
        // Each dialog's start folder is recorded: the file dialog starts where the last file came
        // from, the folder dialog in the last folder chosen.
        QCOMPARE(desk_.filesStarts, QStringList({files}));
        QCOMPARE(desk_.folderStarts, QStringList({folder}));
        // The destination button starts in the destination.
        again.TntSpeedButton1Click();
        QCOMPARE(desk_.folderStarts.last(), destination);
    }

    // Folders removed since the last run are not offered again: the destination box asks for one
    // as on a first start, and the dialogs start where they would.
    void removedFoldersAreNotRestored() {
        TForm1& w = *window_;
        const QString destination = MakeDir(QStringLiteral("gone/out"));
        const QString files = MakeDir(QStringLiteral("gone/files"));
        w.TntEdit4->setText(destination + "/");
        AddFiles({Make(QStringLiteral("gone/files/a.txt"))});
        desk_.foldersToChoose.push_back(files);
        w.ToolButton2Click();
        w.close();
        // Removes destination and start folders alike before the next start.
        QVERIFY(QDir(sandbox_.filePath(QStringLiteral("gone"))).removeRecursively());

        OpenWindow(/*keepSettings=*/true);
        QCOMPARE(window_->TntEdit4->text(), QStringLiteral("Please select image output folder->"));
        window_->ToolButton1Click();
        window_->ToolButton2Click();
        // An empty start folder, as on a first start.
        QCOMPARE(desk_.filesStarts, QStringList({QString()}));
        QCOMPARE(desk_.folderStarts, QStringList({QString()}));
    }

    // A settings file edited by hand or damaged: each value that the window could not have saved
    // is replaced by the first start's, the others are kept.
    void damagedSettingsFallBackToTheFirstStart_data() {
        // Each row is the whole settings file and the type expected at start. Size, destination
        // and geometry always fall back, so each is checked once after the file is loaded.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("type");  // the type the window starts with
        // Sizes are accepted only in the range 52 to 256, as the rules test shows, so 9999 and 51
        // both fall back to 128.
        QTest::newRow("size and type out of range") << QByteArray("[Output]\nType=.exe\nSize=9999\n") << ".jpg";
        QTest::newRow("size below the range, type without its dot")
            << QByteArray("[Output]\nType=png\nSize=51\n") << ".jpg";
        // "0x80" is 128 in hexadecimal, but only decimal is accepted; the type must match an
        // offered one exactly, case included.
        QTest::newRow("size in another spelling, type in capitals")
            << QByteArray("[Output]\nType=.PNG\nSize=0x80\n") << ".jpg";
        // Only the invalid value is replaced: ".gif" is kept while the size falls back.
        QTest::newRow("only the size is wrong") << QByteArray("[Output]\nType=.gif\nSize=-128\n") << ".gif";
        QTest::newRow("a destination that is a file, a geometry that is not one")
            << QByteArray("[Output]\nDestination=@FILE@\n[Window]\nGeometry=@ByteArray(not a geometry)\n") << ".jpg";
        // The explicit length keeps the zero bytes, where the string's own length would stop at
        // the first "\0".
        QTest::newRow("not a settings file") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << ".jpg";
    }

    void damagedSettingsFallBackToTheFirstStart() {
        QFETCH(QByteArray, content);
        QFETCH(QString, type);
        // Size and place of the window init opened, the first start's, for comparison after
        // reloading.
        const QSize firstSize = window_->size();
        const QPoint firstPos = window_->pos();
        // The settings folder may not exist yet.
        QVERIFY(QDir().mkpath(QFileInfo(SettingsFile()).absolutePath()));
        // "@FILE@" is replaced by the encoded path of a regular file, so the destination names
        // something that exists but is no folder.
        WriteFile(SettingsFile(), content.replace("@FILE@", QFile::encodeName(Make(QStringLiteral("a-file.txt")))));
        OpenWindow(/*keepSettings=*/true);
        TForm1& w = *window_;
        QCOMPARE(w.TntComboBox1->currentText(), type);
        QCOMPARE(w.TntEdit1->text(), QStringLiteral("128"));
        QCOMPARE(w.TntEdit4->text(), QStringLiteral("Please select image output folder->"));
        QCOMPARE(w.size(), firstSize);
        QCOMPARE(w.pos(), firstPos);
    }

    // At twice the scale a 1280 x 900 screen is 640 x 450 points: the window fits it, frame
    // included, and lies wholly on it.
    void windowFitsASmallScreen() {
        TForm1& w = *window_;
        const QRect screen(0, 0, 640, 450 - 24);  // less a panel
        // Given the available area; the window's size and place are set from it.
        w.PlaceOnScreen(screen);
        // The frame is the window plus the allowance for the window manager's frame, and all of it
        // must lie on the screen.
        const QRect frame(w.pos(), w.size() + TForm1::FrameAllowance());
        QVERIFY2(
            screen.contains(frame),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        // Even on the small screen the window stays at least as wide as its controls need.
        QVERIFY(w.size().width() >= w.minimumSizeHint().width());
        // A large screen keeps the usual size, centred.
        w.PlaceOnScreen(QRect(0, 0, 1920, 1080));
        // 696 x 506 is the usual size, kept where the screen has room.
        QCOMPARE(w.size(), QSize(696, 506));
        QCOMPARE(QRect(w.pos(), w.size() + TForm1::FrameAllowance()).center(), QRect(0, 0, 1920, 1080).center());
    }

    void aboutBox() {
        TForm1& w = *window_;
        QDialog* shown = nullptr;
        // Replaces the modal run: the dialog is recorded and 0, the value of QDialog::Rejected,
        // returned at once.
        desk_.onModal = [&](QDialog& dialog) {
            shown = &dialog;
            return 0;
        };
        w.About1->trigger();
        TForm3* about = w.Form3;
        // The About box shown is the window's own Form3, not a new dialog.
        QCOMPARE(shown, static_cast<QDialog*>(about));
        QCOMPARE(about->windowTitle(), QStringLiteral("About"));
        QVERIFY(!about->windowIcon().isNull());
        QCOMPARE(about->Label1->text(), QStringLiteral("Quorvane Pictolith"));
        QCOMPARE(about->Label2->text(), QStringLiteral("Version: 2.15"));
        QVERIFY(about->TntLabel4->font().underline());
        QCOMPARE(about->TntLabel5->cursor().shape(), Qt::PointingHandCursor);

        // Shown for real so the mouse clicks reach the labels.
        about->show();
        QVERIFY(QTest::qWaitForWindowExposed(about));
        QTest::mouseClick(about->TntLabel4, Qt::LeftButton);
        QTest::mouseClick(about->TntLabel5, Qt::LeftButton);
        QCOMPARE(desk_.opened.size(), 2);
        QCOMPARE(desk_.opened[0].scheme(), QStringLiteral("mailto"));
        QVERIFY(desk_.opened[0].toString().endsWith(QStringLiteral("?subject=Quorvane Pictolith")));
        // The web link is opened with "/" as its path.
        QCOMPARE(desk_.opened[1].path(), QStringLiteral("/"));
        QCOMPARE(desk_.opened[1].toString(), QString::fromLatin1(kWebSite) + "/");
        // From the keyboard: Tab reaches each link, Enter opens it.
        about->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(about));
        for (TLinkLabel* link : {about->TntLabel4, about->TntLabel5}) {
            // Focus given with the Tab reason, as Tab would give it; the link must accept it.
            link->setFocus(Qt::TabFocusReason);
            QVERIFY(link->hasFocus());
            QTest::keyClick(link, Qt::Key_Return);
        }
        // The keyboard opens the same two addresses as the mouse, in the same order.
        QCOMPARE(desk_.opened.size(), 4);
        QCOMPARE(desk_.opened[2], desk_.opened[0]);
        QCOMPARE(desk_.opened[3], desk_.opened[1]);
        // The Close button hides the box.
        QTest::mouseClick(about->TntButton1, Qt::LeftButton);
        QVERIFY(!about->isVisible());
    }

    // Tab goes through the window as it is laid out, with no stop where the focus cannot be
    // seen, and every stop has a name for screen readers: its label's, not its value.
    void keyboardOrderAndAccessibleNames() {
        TForm1& w = *window_;
        AddFiles({Make("first.txt")});  // Remove and Export enabled, a preview shown
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The Tab chain starts at the first tool button.
        w.ToolButton1->setFocus(Qt::TabFocusReason);
        QStringList stops;
        // Follows Tab until a stop repeats, so one full round of the chain is taken, or until no
        // widget has focus.
        for (QWidget* focus = QApplication::focusWidget(); focus && !stops.contains(focus->objectName());
             focus = QApplication::focusWidget()) {
            stops << focus->objectName();
            const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focus);
            // Each stop must have a non-empty accessible name.
            QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(), qPrintable(focus->objectName()));
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        // The picture, the prompt and the group boxes are not stops.
        QCOMPARE(stops, QStringList({"ToolButton1", "ToolButton2", "ToolButton3", "ToolButton4", "ToolButton5",
                                     "ListView1", "TntComboBox1", "TntEdit1", "TntEdit4", "TntSpeedButton1",
                                     "TntButton3", "TntButton1", "TntButton2"}));
        auto name = [](QWidget* widget) {
            return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        };
        QCOMPARE(name(w.ListView1), QStringLiteral("Files to export"));
        // A combo box's name is its value on this platform; readers announce it by the label
        // that the relation names.
        QStringList labels;
        for (const auto& [label, relation] :
             QAccessible::queryAccessibleInterface(w.TntComboBox1)->relations(QAccessible::Label))
            labels << label->text(QAccessible::Name);
        QCOMPARE(labels.value(0), QStringLiteral("Output Image type:"));  // then its group's title
        QCOMPARE(name(w.TntEdit4), QStringLiteral("Destination folder"));
        QCOMPARE(name(w.TntSpeedButton1), QStringLiteral("Choose the destination folder"));
        // The picture's name ends with the previewed file's name.
        QVERIFY2(name(w.Image1).endsWith(QStringLiteral("first.txt")), qPrintable(name(w.Image1)));
    }
};

// QTEST_MAIN builds the QApplication and runs every private slot above, in order.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
