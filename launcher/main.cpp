// The launcher's entry point.
#include "Launcher.h"

int main(int argc, char** argv)
{
    return Launcher::LauncherMain(argc, argv);
}
