// Who the program is, as the platform is told at start-up (SetProgramIdentity).
#pragma once

#include "platform/additions/additions.h"

namespace app {

PROGRAMIDENTITY ProgramIdentityOfPlayer();

}  // namespace app
