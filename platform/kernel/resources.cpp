/*
 * Serves resources straight from the program's table, copying nothing. FindResourceW returns an
 * entry's address as the handle, LoadResource passes the same address on, and SizeofResource and
 * LockResource read the entry behind it. One mutex guards the table in use, and each call checks
 * the handle against that table again.
 */
#include "platform/kernel/resources.h"

#include <mutex>

#include "platform/kernel/wcsicmp.h"

namespace {

std::mutex& tableMutex() {
    static std::mutex m;
    return m;
}

// Empty until the program hands its resources over.
std::span<const kernel::ModuleResource>& currentTable() {
    static std::span<const kernel::ModuleResource> table;
    return table;
}

bool sameKey(LPCWSTR a, LPCWSTR b) {
    // An id is a small number in a pointer's place, not readable text, so it is compared by value.
    if (IS_INTRESOURCE(a) || IS_INTRESOURCE(b)) return a == b;
    return _wcsicmp(a, b) == 0;
}

// A handle is valid only while it points at an entry of the table in use.
const kernel::ModuleResource* entryOf(const void* handle) {
    auto table = currentTable();
    // Only addresses are compared, so a handle from a replaced table is refused without being
    // read.
    for (const auto& entry : table)
        if (&entry == handle) return &entry;
    return nullptr;
}

}  // namespace

HRSRC FindResourceW(HMODULE /*module*/, LPCWSTR name, LPCWSTR type) {
    if (!name || !type) return nullptr;
    std::lock_guard lock(tableMutex());
    // The first match wins when entries share a type and name.
    for (const auto& entry : currentTable())
        if (sameKey(entry.type, type) && sameKey(entry.name, name))
            return reinterpret_cast<HRSRC>(const_cast<kernel::ModuleResource*>(&entry));
    return nullptr;
}

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
    std::lock_guard lock(tableMutex());
    return const_cast<kernel::ModuleResource*>(entryOf(resource));
}

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
    std::lock_guard lock(tableMutex());
    const auto* entry = entryOf(resource);
    return entry ? entry->size : 0;
}

LPVOID LockResource(HGLOBAL data) {
    std::lock_guard lock(tableMutex());
    const auto* entry = entryOf(data);
    return entry ? const_cast<void*>(entry->data) : nullptr;
}

namespace kernel {

std::span<const ModuleResource> SetModuleResources(std::span<const ModuleResource> table) {
    std::lock_guard lock(tableMutex());
    auto previous = currentTable();
    currentTable() = table;
    return previous;
}

std::span<const ModuleResource> ModuleResources() {
    std::lock_guard lock(tableMutex());
    return currentTable();
}

}  // namespace kernel
