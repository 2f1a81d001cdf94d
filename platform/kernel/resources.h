// Module resources: a table compiled into the program, looked up by type and name. A name or
// type is either an integer id (MAKEINTRESOURCEW) or a string; strings compare ignoring ASCII
// case, and an id never matches a string. The program is the only module: the module argument
// is not consulted.
#pragma once

#include <span>

#include "platform/wintypes.h"

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);

namespace kernel {

struct ModuleResource {
    LPCWSTR type;
    LPCWSTR name;
    const void* data;
    DWORD size;
};

// Replaces the table the lookups use (the entries must outlive their use) and returns the
// previous one. The program's own table is empty.
std::span<const ModuleResource> SetModuleResourcesForTesting(std::span<const ModuleResource> table);

}  // namespace kernel
