// Resources as data: the dialog templates, strings and icon groups a module carries. They sit in
// the module's resource table (platform/kernel/resources.h) with an integer name, the id:
//   RT_DIALOG      a DialogTemplate
//   RT_STRING      the UTF-16 text, its size in bytes without a terminator
//   RT_GROUP_ICON  an IconGroup
#pragma once

#include <cstddef>

#include "platform/wintypes.h"

namespace framework {

// One control of a dialog template. windowClass is the control's class name
// (u"BUTTON", u"EDIT", u"STATIC", u"msctls_trackbar32"); a static icon names its icon by
// iconId instead of a text.
struct DialogItemTemplate {
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;  // dialog units
    int id;
    const WCHAR* windowClass;
    const WCHAR* text;
    WORD iconId;
};

struct DialogTemplate {
    WORD id;
    WORD language;
    bool extended;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;  // dialog units
    const WCHAR* caption;
    const WCHAR* fontFace;
    WORD pointSize;
    WORD weight;
    bool italic;
    BYTE charset;
    const DialogItemTemplate* items;
    std::size_t itemCount;
};

// A 16-colour image: one character per pixel, '0'-'9' 'A'-'F' a palette index, '.' transparent.
struct IconImage {
    int width;
    int height;
    const DWORD* palette;  // 16 entries, 0x00RRGGBB
    const char* const* rows;
};

struct IconGroup {
    WORD id;
    WORD language;
    const IconImage* images;
    std::size_t imageCount;
};

}  // namespace framework
