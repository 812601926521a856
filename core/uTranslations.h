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
// (LC_ALL, else LC_MESSAGES, else LANG): "zh_CN" for any Chinese one ("zh*"), else "en".
QString LocaleLanguage();

// Installs the translations of `parts` ("core", "cli") into `language` ("zh_CN", "en"),
// and for Chinese Qt's own (the command line parser's words). False when one of the
// program's own is missing.
bool InstallTranslations(const QString& language, const QStringList& parts);

} // namespace vorn
