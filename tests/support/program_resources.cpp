// Linked into a test, this gives the program's identity and resources to the platform before
// main(), as the program's own main() does.
#include "app/program_identity.h"
#include "platform/kernel/resources.h"
#include "res/resources.h"

namespace {
[[maybe_unused]] const bool installed = [] {
    SetProgramIdentity(app::ProgramIdentityOfPlayer());
    kernel::SetModuleResources(res::ProgramResources());
    return true;
}();
}  // namespace
