#!/usr/bin/env bash
# Checks that a Windows program is one self-contained .exe of the right kind:
# its format and subsystem, that it imports only Windows' own DLLs (anything
# else would have to be shipped beside it), and that a 32-bit one may use
# 4 GiB of address space on 64-bit Windows instead of 2.
#
# Usage: windows_exe_test.sh OBJDUMP FORMAT SUBSYSTEM FILE
# e.g. windows_exe_test.sh i686-w64-mingw32-objdump pei-i386 GUI segjoin.exe
set -euo pipefail
source "$(dirname "$0")/../scripts/check.sh"
objdump=$1 format=$2 subsystem=$3 file=$4

system_dll='^(kernel32|user32|gdi32|comctl32|msvcrt|shell32|advapi32|oleacc|ole32|oleaut32)\.dll$'
# Exact lines, so that a check cannot pass on part of a word.
has_line() { grep -qx -- "$1" <<<"$info"; }

info=$("$objdump" -p -f "$file" 2>&1) || true
dlls=$(sed -n 's/^\s*DLL Name: //p' <<<"$info")
foreign=$(grep -viE "$system_dll" <<<"$dlls" || true)
check "$file is $format" has_line ".*file format $format"
check "$file runs in the Windows $subsystem subsystem" \
  has_line "Subsystem\s.*(Windows $subsystem)"
check "$file imports only system DLLs: $(echo $dlls)" \
  [ -n "$dlls" -a -z "$foreign" ]
check "$file is large address aware" grep -q "large address aware" <<<"$info"
exit "$checks_failed"
