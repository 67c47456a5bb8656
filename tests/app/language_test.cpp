// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The window in the user's language: started as a German desktop starts it (LANG and LANGUAGE
// only, no system locale installed), it shows the program's German texts and Qt's; French is
// chosen the same way; and no text of the window is left out of the translations.
#include "app/translations.h"
#include "tests/app/window_test_support.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>

#include <cstdlib>

namespace {

// The texts a user sees or hears (screen readers) in `root` and its children, in creation order.
QStringList VisibleTexts(QWidget& root) {
    QStringList texts;
    for (QObject* object : root.findChildren<QObject*>()) {
        if (auto* label = qobject_cast<QLabel*>(object)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(object)) texts << button->text();
        if (auto* box = qobject_cast<QGroupBox*>(object)) texts << box->title();
        if (auto* edit = qobject_cast<QLineEdit*>(object)) texts << edit->text();
        if (auto* action = qobject_cast<QAction*>(object)) texts << action->text();
        if (auto* menu = qobject_cast<QMenu*>(object)) texts << menu->title();
        if (auto* table = qobject_cast<QTableWidget*>(object)) texts << table->horizontalHeaderItem(0)->text();
        if (auto* widget = qobject_cast<QWidget*>(object))
            texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
    }
    texts << root.windowTitle();
    return texts;
}

// Texts that are the same in every language: the program's and maker's names, addresses, numbers
// and file types.
bool SameInEveryLanguage(const QString& text) {
    static const QRegularExpression kept(QStringLiteral("^$|^[0-9%]+$|^\\.[a-z]+$|[Qq]uorvane"));
    return kept.match(text).hasMatch();
}

}  // namespace

class LanguageTest : public QObject, protected TWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { SetUpSandbox(); }
    void cleanup() { CloseWindow(); }

    // The start-up's choice, made from the environment main() set as a German session sets it.
    void aGermanSessionGetsGerman() {
        QCOMPARE(InstallUserTranslations(), QStringLiteral("de"));
        QCOMPARE(ProgramTranslations(), QStringList({"de", "fr"}));
        OpenWindow();
        TForm1& w = *window_;
        QCOMPARE(w.ToolButton1->text(), QStringLiteral("Dateien hinzufügen"));
        QCOMPARE(w.ToolButton5->text(), QStringLiteral("Hilfe"));
        QCOMPARE(w.GroupBox1->title(), QStringLiteral("Miniaturbild"));
        QCOMPARE(w.TntGroupBox3->title(), QStringLiteral("Ausgabeeinstellungen"));
        QCOMPARE(Shown(w.TntButton1->text()), QStringLiteral("Exportieren"));
        QCOMPARE(w.menuBar()->actions().value(0)->text(), QStringLiteral("&Datei"));
        QCOMPARE(w.Form3->TntButton1->text(), QStringLiteral("Schließen"));
        // The export run's messages, shared with the command line, are translated too.
        w.TntButton1Click();
        QCOMPARE(desk_.messages.value(0),
                 QStringLiteral("Bitte wählen Sie die Dateien aus, deren Miniaturbilder Sie exportieren möchten!"));
        AddFiles({Make(QStringLiteral("a.txt"))});
        w.TntButton1Click();
        QCOMPARE(desk_.messages.value(1), QStringLiteral("Bitte wählen Sie den Zielordner für die Bilder aus!"));

        // Qt's own texts, from the system's Qt translations: a message box's and a file dialog's
        // standard buttons.
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("t"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(Shown(box.button(QMessageBox::Cancel)->text()), QStringLiteral("Abbrechen"));
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QCOMPARE(Shown(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Abbrechen"));
    }

    // Every text of the window, its menus, the About box and the progress dialog is translated:
    // none that differs from language to language is still the English one.
    void noTextIsLeftInEnglish_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("German") << "de";
        QTest::newRow("French") << "fr";
    }

    void noTextIsLeftInEnglish() {
        QFETCH(QString, language);
        auto texts = [this](const QString& lang) {
            InstallTranslations(lang);
            OpenWindow();
            QStringList all = VisibleTexts(*window_) + VisibleTexts(*window_->Form3);
            {
                TForm4 progress(*window_);  // a child of the window: gone before it
                all += VisibleTexts(progress);
            }
            all << CannotOpenMessage(QUrl(QStringLiteral("https://a.example/"))) << ManualMissingMessage("/m")
                << ManualNotOpenedMessage("/m") << CsvSaveFailedMessage("/a", "b");
            for (const char* message : {kMessageEmptyList, kMessageNoFolder, kMessageDone, kMessageErrors})
                all << ExportMessage(message);
            CloseWindow();
            return all;
        };
        const QStringList english = texts(QStringLiteral("en"));
        const QStringList translated = texts(language);
        InstallTranslations(QStringLiteral("de"));
        QCOMPARE(translated.size(), english.size());
        // "pixels" is French as well.
        const QStringList alike = language == QLatin1String("fr") ? QStringList({"pixels"}) : QStringList();
        for (qsizetype i = 0; i < english.size(); ++i) {
            if (SameInEveryLanguage(english[i]) || alike.contains(english[i])) continue;
            QVERIFY2(translated[i] != english[i], qPrintable(english[i]));
        }
        // Back in English, the window's texts are its English ones again.
        QVERIFY(english.contains(QStringLiteral("Please select image output folder->")));
    }

    // The user's languages in order: the first the window speaks wins, and English stops the
    // search; a language the program lacks never gives Qt's dialogs a language of their own.
    void theFirstLanguageTheWindowSpeaks_data() {
        QTest::addColumn<QStringList>("wanted");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("German of Austria") << QStringList({"de-AT"}) << "de";
        QTest::newRow("underscore spelling") << QStringList({"fr_CA"}) << "fr";
        QTest::newRow("Spanish, then French") << QStringList({"es-ES", "es", "fr-FR"}) << "fr";
        QTest::newRow("English before German") << QStringList({"en-GB", "de"}) << "en";
        QTest::newRow("only languages it lacks") << QStringList({"es", "it"}) << "en";
        QTest::newRow("the C locale") << QStringList({"C"}) << "en";
        QTest::newRow("nothing") << QStringList() << "en";
    }

    void theFirstLanguageTheWindowSpeaks() {
        QFETCH(QStringList, wanted);
        QFETCH(QString, chosen);
        QCOMPARE(ProgramLanguage(wanted, {"de", "fr"}), chosen);
    }
};

int main(int argc, char* argv[]) {
    // As a German session starts the program: its language in LANG and LANGUAGE, nothing else,
    // and no German locale need be installed on the system.
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    QApplication application(argc, argv);
    LanguageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "language_test.moc"
