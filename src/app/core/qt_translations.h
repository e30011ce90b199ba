#pragma once
// Qt's own texts and formats in Russian: the standard dialogs (file and
// folder choosers, message boxes), their buttons and the context menus of
// text fields, from the Qt translations installed with the system
// (Debian's qt6-translations-l10n); dates, file types and numbers in Qt's
// widgets from the Russian locale, whatever the system's. GUI thread only.
#include <QString>

namespace QtTranslations {

// Makes Russian the default locale and loads the translations into the
// application once; false when they are not installed (Qt's English texts
// stay, the Russian formats do not depend on them).
bool install();

// The folder Qt's translations are read from.
QString folder();

} // namespace QtTranslations
