// Qt's own texts (the edit fields' menus, the folder dialog) in the user's
// language, as the Windows program's come from the system.
#ifndef SEGJOIN_UI_QT_QT_TRANSLATIONS_H_
#define SEGJOIN_UI_QT_QT_TRANSLATIONS_H_

#include <QLocale>

namespace segjoin {

// Installs Qt's translations for `locale` in the running application, from
// the folder Qt was built to find them in. False where there are none for
// it (English needs none; the package may be missing).
bool InstallQtTranslations(const QLocale& locale);

}  // namespace segjoin

#endif  // SEGJOIN_UI_QT_QT_TRANSLATIONS_H_
