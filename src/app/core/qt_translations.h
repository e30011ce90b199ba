#pragma once
// Qt's own texts in Russian: the standard dialogs (file and folder
// choosers, message boxes), their buttons and the context menus of text
// fields, from the Qt translations installed with the system
// (Debian's qt6-translations-l10n). GUI thread only.
#include <QString>

namespace QtTranslations {

// Loads them into the application once; false when they are not installed
// (Qt's English stays).
bool install();

// The folder Qt's translations are read from.
QString folder();

} // namespace QtTranslations
