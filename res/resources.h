// The program's resources as a module resource table, which the program hands to the platform
// at start-up.
#pragma once

#include <span>

#include "platform/kernel/resources.h"

namespace res {

std::span<const kernel::ModuleResource> ProgramResources();

}  // namespace res
