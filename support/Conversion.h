#pragma once
#include <string>

// Text conversions between UTF-16, the ANSI code page and UTF-8. Any thread. Text after an
// embedded NUL is not converted; characters the target lacks are replaced the way the system
// conversion does. Failure gives the empty string, never an error.
std::string WideToAnsi(const std::wstring& text);
std::wstring AnsiToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

// Percent-encodes every byte except ASCII letters, digits and ! $ ( ) * , - . _ as %XX with
// upper-case hexadecimal digits. The input is not decoded first.
std::string UrlEncode(const std::string& text);
