/*
 * Compares with capitals folded to lower case, so '_' (0x5F) sorts before 'A', taken as 0x61.
 */
#include "platform/kernel/wcsicmp.h"

namespace {
WCHAR fold(WCHAR c) { return (c >= u'A' && c <= u'Z') ? static_cast<WCHAR>(c - u'A' + u'a') : c; }
}  // namespace

int _wcsicmp(LPCWSTR a, LPCWSTR b) {
    for (;; ++a, ++b) {
        WCHAR x = fold(*a);
        WCHAR y = fold(*b);
        if (x != y) return x < y ? -1 : 1;
        if (x == u'\0') return 0;
    }
}
