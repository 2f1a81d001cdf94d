#include "platform/framework/framework.h"

int main(int argc, char** argv) { return AfxWinMain(argc, argv); }
