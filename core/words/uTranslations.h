// The program's languages: its words are English in the source and Chinese by translation
// (Qt's .qm files, embedded). The window always speaks Chinese; the command line follows
// the locale.
//
// Threads: the main thread, with a QCoreApplication, before any word is asked for.
#pragma once

#include <QString>
#include <QStringList>

namespace vorn {

// The language of the locale the process runs in, as the C library chooses messages
// (LC_ALL, else LC_MESSAGES, else LANG; on Windows, when none is set, the user's interface
// language): "zh_CN" for any Chinese one ("zh*"), else "en".
QString LocaleLanguage();

// Installs the translations of `parts` ("core", "cli") into `language` ("zh_CN", "en").
// False when one is missing.
bool InstallTranslations(const QString& language, const QStringList& parts);
// Installs Qt's own translation into `language` (the words of the command line parser's
// help), where the system has it. False when it does not.
bool InstallQtTranslation(const QString& language);

} // namespace vorn
