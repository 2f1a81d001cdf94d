// Resources as data: dialog templates, strings and icon groups that a module carries.
// The framework looks them up by id (and language) the way a module's resource section is read.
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

struct StringResource {
    UINT id;
    WORD language;
    const WCHAR* text;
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

struct ResourceModule {
    const DialogTemplate* const* dialogs;
    std::size_t dialogCount;
    const StringResource* strings;
    std::size_t stringCount;
    const IconGroup* icons;
    std::size_t iconCount;
};

}  // namespace framework

namespace res {
// The program's own resources (library res).
const framework::ResourceModule& ProgramResources();
}  // namespace res
