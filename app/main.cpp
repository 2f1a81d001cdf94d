#include "platform/framework/framework.h"
#include "platform/kernel/resources.h"
#include "res/resources.h"

int main(int argc, char** argv) {
    // The program's dialogs, strings and icon, found where the platform looks for resources.
    kernel::SetModuleResources(res::ProgramResources());
    return AfxWinMain(argc, argv);
}
