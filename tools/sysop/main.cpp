// gravlok-sysop: sets up a game directory for the door.
#include "sysop/cli.h"

int main(int argc, char** argv) { return gravlok::RunSysop(argc, argv); }
