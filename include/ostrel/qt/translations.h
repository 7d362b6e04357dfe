// Ostrel's texts in Qt's translation system. Every text the front end shows of its
// own goes through tr(), counts through tr()'s %n plural forms. The build collects
// them into build/translations/ostrel_qt_en.ts (for translators) and links the
// compiled catalogue into the library: English, which holds the plural forms
// ("1 unsent change", "2 unsent changes"). The texts of the component itself (the
// tool tips of the buttons, the about box) are not translated.
#pragma once

#include <QString>
#include <cstddef>

namespace ostrel::qt {

// Installs a catalogue compiled by lrelease (`qm`, `size` bytes, kept alive by the
// caller) into the application once: `name` tells catalogues apart; a second call
// with the same name does nothing. Needs a QCoreApplication. Returns whether the
// catalogue is installed.
bool InstallTranslator(const QString& name, const unsigned char* qm, std::size_t size);

// Installs the front end's own catalogue; OstrelWidget does it when it is created.
bool InstallTranslations();

}  // namespace ostrel::qt
