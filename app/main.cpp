#include "platform/framework/framework.h"
#include "res/program_resources.h"

int main(int argc, char** argv) {
    res::UseProgramResources();
    return AfxWinMain(argc, argv);
}
