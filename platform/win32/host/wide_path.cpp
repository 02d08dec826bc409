/*
 * Converts path text between UTF-8 and UTF-16, measuring first and filling second, with an empty
 * string as the result of every failure.
 */
#include "platform/win32/host/wide_path.h"

#include <windows.h>

namespace {

std::wstring Convert(UINT codePage, DWORD flags, const char* text) {
  // The source length of -1 counts the terminator too: "a.tif" gives 6, trimmed to 5 at the end.
  const int length = MultiByteToWideChar(codePage, flags, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(size_t(length), L'\0');
  if (MultiByteToWideChar(codePage, flags, text, -1, wide.data(), length) != length) return std::wstring();
  wide.resize(size_t(length) - 1);  // the terminator
  return wide;
}

}  // namespace

std::wstring HOST_Win32_WidePath(const char* path) {
  if (!path || !*path) return std::wstring();
  // The strict flag makes malformed bytes fail instead of being replaced, and that failure is what
  // leads to the ANSI attempt.
  std::wstring wide = Convert(CP_UTF8, MB_ERR_INVALID_CHARS, path);
  return wide.empty() ? Convert(CP_ACP, 0, path) : wide;
}

std::string HOST_Win32_Utf8Path(const wchar_t* path) {
  if (!path || !*path) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::string();
  std::string text(size_t(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path, -1, text.data(), length, nullptr, nullptr) != length)
    return std::string();
  text.resize(size_t(length) - 1);
  return text;
}
