// Module resources a test supplies (library platform_kernel_testing).
#pragma once

#include <span>

#include "platform/kernel/resources.h"

namespace kernel {

// Replaces the table the lookups use (the entries must outlive their use) and returns the
// previous one.
std::span<const ModuleResource> SetModuleResourcesForTesting(std::span<const ModuleResource> table);

}  // namespace kernel
