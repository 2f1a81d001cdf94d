// Where the platform finds the program's dialogs, strings and icon.
#pragma once

namespace res {

// Makes the program's resources those the platform looks up. Linux: hands the table of
// resources.cpp to the kernel stand-in. Windows: they are in the executable already (the
// resource script made from the same table): nothing to do.
void UseProgramResources();

}  // namespace res
