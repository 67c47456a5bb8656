// SPDX-FileCopyrightText: 2026 The Quorvane Pictolith developers
//
// SPDX-License-Identifier: GPL-3.0-or-later

// The window's language: the program's own texts (German and French, compiled into the program)
// and Qt's (its dialogs' buttons, from the system's Qt translations), always in the same language.
#pragma once

#include <QString>
#include <QStringList>

// The languages of the program's own translations, such as "de" and "fr".
QStringList ProgramTranslations();

// The first of the user's languages (`uiLanguages`, most wanted first, "de-DE" or "de_DE") that
// the window speaks: a language of `available`, by its full name or its language part, or English.
// English is "en" also when none matches, so a language the program lacks never gives Qt's
// dialogs one language and the window another.
QString ProgramLanguage(const QStringList& uiLanguages, const QStringList& available);

// Loads the program's and Qt's translations for `language` ("de", "fr"; "en" loads none), in place
// of any loaded before. Call before the windows are made: their texts are set once.
void InstallTranslations(const QString& language);

// The same for the user's languages, as the desktop gives them (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG, read by Qt itself, so no system locale needs to be installed). Returns the language chosen.
QString InstallUserTranslations();
