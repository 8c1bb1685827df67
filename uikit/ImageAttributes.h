#pragma once
#include <windows.h>

#include <string>

// Parsing of image strings ("image\bk.png" or "file='a.png' dest='0,0,10,10' fade='128'")
// and of colour texts. Pure text functions, any thread.

struct TImageAttributes {
    std::wstring sFile;     // image name from "file" or "res", or the plain name
    std::wstring sResType;  // "restype"
    bool bFromRes = false;  // the name came from "res"
    bool bColor = false;    // "color": a solid colour instead of an image
    DWORD dwColor = 0;      // AARRGGBB
    RECT rcDest = {0, 0, 0, 0};
    RECT rcSource = {0, 0, 0, 0};
    RECT rcCorner = {0, 0, 0, 0};
    bool bMask = false;
    DWORD dwMask = 0;  // 00RRGGBB
    BYTE uFade = 255;
    bool bHole = false;
    bool bTiledX = false;
    bool bTiledY = false;
    bool bHSL = false;
};

// Parses an image string. Unknown keys and empty values are ignored; parsing stops at the
// first text that does not have the key='value' form, so a plain name is taken whole.
TImageAttributes ParseImageString(const std::wstring& text);

// Hexadecimal colour, optionally after "#". False when the text holds no hexadecimal digit.
bool ParseColor(const std::wstring& text, DWORD& color);

// "l,t,r,b" (missing numbers are 0). False when the text does not start with a number.
bool ParseRect(const std::wstring& text, RECT& rc);

// "w,h". False when the text does not start with a number.
bool ParseSize(const std::wstring& text, SIZE& size);
