// Linked into a test, this gives the program's resources to the platform before main(), as the
// program's own main() does.
#include "platform/kernel/resources.h"
#include "res/resources.h"

namespace {
[[maybe_unused]] const bool installed = [] {
    kernel::SetModuleResources(res::ProgramResources());
    return true;
}();
}  // namespace
