// Windows: the resource script's dialogs, strings and icon are the executable's own.
#include "res/program_resources.h"

namespace res {

void UseProgramResources() {}

}  // namespace res
