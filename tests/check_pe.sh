#!/usr/bin/env bash
# Each executable must be a 32-bit Intel console program for Windows XP SP3
# (NT 5.1) that imports only DLLs every Windows has, and from them only
# functions that XP SP3 has, so that XP's loader starts it with nothing
# beside it.
set -euo pipefail
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
allowed='^(KERNEL32|msvcrt|USER32|ADVAPI32)\.dll$'

# KERNEL32's functions in use, each with the "Minimum supported client"
# that Microsoft's API reference gives it (learn.microsoft.com, the
# function's page under Win32 API).
xp_kernel32=(
  # Windows 2000 Professional
  CloseHandle GetConsoleMode GetConsoleOutputCP GetStdHandle IsDBCSLeadByteEx
  MultiByteToWideChar ReadConsoleInputA SetConsoleCtrlHandler SetConsoleMode
  WideCharToMultiByte
  # Windows XP
  CreateFileA CreateFileW CreateSemaphoreW DeleteCriticalSection DeleteFileA
  EnterCriticalSection FreeLibrary GetCurrentProcess GetCurrentThreadId GetFileSizeEx
  GetFileType GetLastError GetModuleHandleA GetModuleHandleW GetProcAddress
  GetStartupInfoA InitializeCriticalSection LeaveCriticalSection LoadLibraryA ReadFile
  ReleaseSemaphore SetLastError SetUnhandledExceptionFilter Sleep TerminateProcess
  TlsAlloc TlsFree TlsGetValue TlsSetValue VirtualProtect VirtualQuery
  WaitForSingleObject
)
# msvcrt has no such pages: these are the imports of mingw-w64's runtime and
# the programs as they are, which that runtime takes from XP's msvcrt.dll
# (it is built against that DLL's exports). A new one fails here until it
# has been checked against XP's msvcrt and added.
xp_msvcrt=(
  __getmainargs __initenv __mb_cur_max __p__acmdln __p__commode __p__fmode
  __set_app_type __setusermatherr _amsg_exit _cexit _errno _initterm _iob _lock
  _onexit _unlock abort atoi calloc exit fflush fprintf fputc fputs free fwrite
  localeconv malloc memchr memcpy memset realloc setlocale signal strchr strcmp
  strerror strlen strncmp vfprintf wcslen
)

on_list() {
  local name=$1
  shift
  local known
  for known in "$@"; do [ "$known" = "$name" ] && return 0; done
  return 1
}

status=0
for exe in "$@"; do
  headers=$("$objdump" -p "$exe")
  grep -q 'file format pei-i386' <<<"$headers" || { echo "$exe: not PE32 for i386"; status=1; }
  grep -q 'Subsystem.*Windows CUI' <<<"$headers" || { echo "$exe: not a console program"; status=1; }
  for field in OSystem Subsystem; do
    version="$(awk '$1 == "Major'$field'Version" { print $2 }' <<<"$headers").$(
      awk '$1 == "Minor'$field'Version" { print $2 }' <<<"$headers")"
    [ "$version" = 5.1 ] || { echo "$exe: $field version $version, not 5.1 (XP)"; status=1; }
  done
  while read -r dll; do
    [[ $dll =~ $allowed ]] || { echo "$exe: imports $dll"; status=1; }
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
  # The import table lists each DLL's functions under its name.
  while read -r dll function; do
    case $dll in
      KERNEL32.dll) on_list "$function" "${xp_kernel32[@]}" ;;
      msvcrt.dll) on_list "$function" "${xp_msvcrt[@]}" ;;
      *) false ;;
    esac || { echo "$exe: imports $dll $function, not on the list of XP SP3's"; status=1; }
  done < <(awk '/^[[:space:]]*DLL Name: / { dll = $3; next }
                /^$/ { dll = "" }
                dll != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ && NF == 3 { print dll, $3 }' \
             <<<"$headers")
  echo "$exe: $(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '\n' ' ')"
done
exit $status
