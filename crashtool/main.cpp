// kvrdx-crash's entry point.
#include "CrashTool.h"

// Passes all arguments to Run and exits with its result.
int main(int argc, char** argv)
{
    return CrashTool::Run(std::vector<std::string>(argv, argv + argc), stdout, stderr);
}
