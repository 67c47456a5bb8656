// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Choosing and loading the window's translations.
#include "app/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace {

// Where the build puts the program's .qm files among the resources (qt_add_translations).
const QString kProgramTranslations = QStringLiteral(":/pictolith/translations");

// The translators in use, owned by the application object; replaced together.
QPointer<QTranslator> programTranslator;
QPointer<QTranslator> qtTranslator;

void Remove(QPointer<QTranslator>& translator) {
    if (!translator) return;
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

// A translator of `file` in `folder`, installed; nothing when the file is missing.
QTranslator* Install(const QString& file, const QString& folder) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(file, folder) && QCoreApplication::installTranslator(translator)) return translator;
    delete translator;
    return nullptr;
}

}  // namespace

QStringList ProgramTranslations() {
    QStringList languages;
    for (const QString& file :
         QDir(kProgramTranslations).entryList({QStringLiteral("pictolith_*.qm")}, QDir::Files, QDir::Name))
        languages << file.mid(int(sizeof("pictolith_")) - 1).chopped(3);
    return languages;
}

QString ProgramLanguage(const QStringList& uiLanguages, const QStringList& available) {
    for (QString wanted : uiLanguages) {
        wanted.replace(QLatin1Char('-'), QLatin1Char('_'));
        const QString base = wanted.section(QLatin1Char('_'), 0, 0);
        if (base == QLatin1String("en")) break;
        if (available.contains(wanted)) return wanted;
        if (available.contains(base)) return base;
    }
    return QStringLiteral("en");
}

void InstallTranslations(const QString& language) {
    Remove(programTranslator);
    Remove(qtTranslator);
    // The program's texts are written in English: nothing to load for it.
    if (language == QLatin1String("en")) return;
    programTranslator = Install(QStringLiteral("pictolith_") + language, kProgramTranslations);
    // Qt's standard buttons and dialogs; without the system's translations they stay English.
    qtTranslator = Install(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

QString InstallUserTranslations() {
    const QString language = ProgramLanguage(QLocale::system().uiLanguages(), ProgramTranslations());
    InstallTranslations(language);
    return language;
}
