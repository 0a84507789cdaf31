// The choice lives in HKEY_CURRENT_USER\Software\segjoin, value CleanJoin
// (REG_DWORD, 1 = clean). The key is made only when the user first changes
// the choice, so a program never touched leaves nothing in the registry.
#include <windows.h>

#include "ui/clean_join_choice.h"

namespace segjoin {
namespace {

constexpr wchar_t kKey[] = L"Software\\segjoin";
constexpr wchar_t kValue[] = L"CleanJoin";

}  // namespace

bool LoadCleanJoinChoice() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, kValue, RRF_RT_REG_DWORD, nullptr,
                   &value, &size) != ERROR_SUCCESS)
    return false;
  return value == 1;
}

bool StoreCleanJoinChoice(bool clean) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const DWORD value = clean ? 1 : 0;
  const bool stored = RegSetValueExW(key, kValue, 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&value),
                                     sizeof(value)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return stored;
}

}  // namespace segjoin
