/*
 * Passes a test's table to the real setter, so lookups run unchanged.
 */
#include "platform/kernel/testing/resources_testing.h"

namespace kernel {

std::span<const ModuleResource> SetModuleResourcesForTesting(
    std::span<const ModuleResource> table) {
    return SetModuleResources(table);
}

}  // namespace kernel
