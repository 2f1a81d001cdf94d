// Linux: the program's resources are the table the kernel stand-in looks in.
#include "platform/kernel/resources.h"
#include "res/program_resources.h"
#include "res/resources.h"

namespace res {

void UseProgramResources() { kernel::SetModuleResources(ProgramResources()); }

}  // namespace res
