/*
 * Installs the program's identity and resources before AfxWinMain runs the application and
 * supplies the exit code.
 */
#include "app/program_identity.h"
#include "platform/framework/framework.h"
#include "res/program_resources.h"

int main(int argc, char** argv) {
    SetProgramIdentity(app::ProgramIdentityOfPlayer());
    res::UseProgramResources();
    return AfxWinMain(argc, argv);
}
