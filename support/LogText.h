#pragma once
#include <cstddef>
#include <string>

// Text that comes from outside the program (the service's reply) and goes into a log record.
// Pure logic; any thread; never throws.

// How much outside text one record carries: far more than any real version text.
constexpr std::size_t kMaxLoggedOutsideText = 128;

// `text` made safe to write into one record: a backslash becomes "\\", a carriage return "\r",
// a line feed "\n", a tab "\t", any other control character (below U+0020, U+007F, U+0085,
// U+2028, U+2029) "\x" and its hexadecimal code, so no outside text can start a line that
// reads as a record of its own. Text longer than `maxUnits` UTF-16 units is cut there (never
// inside an escape or a surrogate pair) and "..." marks the cut. Text with none of these is
// returned unchanged.
std::wstring LogSafeText(const std::wstring& text, std::size_t maxUnits = kMaxLoggedOutsideText);
