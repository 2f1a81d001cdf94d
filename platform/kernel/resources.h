// Module resources: a table the program hands over at start-up, looked up by type and name. A
// name or type is either an integer id (MAKEINTRESOURCEW) or a string; strings compare ignoring
// ASCII case, and an id never matches a string. The program is the only module: the module
// argument is not consulted. Every kind of resource (dialogs, strings, icons, sounds) is found
// here.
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

// Makes `table` the resources of the running program's module and returns the table it replaces
// (empty until the program sets one). The entries must outlive their use; handles found in the
// replaced table are no longer valid.
std::span<const ModuleResource> SetModuleResources(std::span<const ModuleResource> table);
// The table in use.
std::span<const ModuleResource> ModuleResources();

}  // namespace kernel
