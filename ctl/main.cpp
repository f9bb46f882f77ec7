// kvrdx-ctl's entry point.
#include "AdminControl.h"

int main(int argc, char** argv)
{
    // The list keeps argv[0] first; Run's result becomes the exit status.
    return AdminControl::Run(std::vector<std::string>(argv, argv + argc), stdin, stdout, stderr);
}
