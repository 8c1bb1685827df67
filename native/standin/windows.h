// The few Windows types and text conversion calls the pure sources use, for their native
// sanitizer and fuzzing builds only (the product is always built against the real headers).
// wchar_t is 32 bits here: UTF-8 text becomes code points, not UTF-16 units.
#pragma once
#include <cstdint>

typedef unsigned char BYTE;
typedef unsigned int UINT;
typedef std::uint32_t DWORD;
typedef long LONG;
typedef int BOOL;
typedef const char* LPCCH;
typedef char* LPSTR;
typedef const wchar_t* LPCWCH;
typedef wchar_t* LPWSTR;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
struct SIZE {
    LONG cx;
    LONG cy;
};

#define CP_ACP 0
#define CP_UTF8 65001

// Both code pages are UTF-8 here. Invalid sequences become U+FFFD. Same contract as the system
// calls for the forms the sources use: a length of -1 converts through the terminating NUL, a
// zero output size asks for the size, and a too small buffer gives 0.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int length, LPWSTR out, int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH text, int length, LPSTR out, int outSize,
                        LPCCH defaultChar, BOOL* usedDefault);
