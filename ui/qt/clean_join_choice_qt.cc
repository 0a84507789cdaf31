// The choice lives in QSettings under organisation and application
// "segjoin" (~/.config/segjoin/segjoin.conf), key CleanJoin, 1 = clean, as
// the Windows program keeps it in the registry. The application's own name
// stays empty (the window's title would show it), so both are named here.
#include <QSettings>
#include <QString>

#include "ui/clean_join_choice.h"

namespace segjoin {
namespace {

const QString kKey = QStringLiteral("CleanJoin");

}  // namespace

bool LoadCleanJoinChoice() {
  QSettings settings(QStringLiteral("segjoin"), QStringLiteral("segjoin"));
  if (settings.status() != QSettings::NoError) return false;
  bool is_number = false;
  const int value = settings.value(kKey).toInt(&is_number);
  return is_number && value == 1;
}

bool StoreCleanJoinChoice(bool clean) {
  QSettings settings(QStringLiteral("segjoin"), QStringLiteral("segjoin"));
  settings.setValue(kKey, clean ? 1 : 0);
  settings.sync();
  return settings.status() == QSettings::NoError;
}

}  // namespace segjoin
