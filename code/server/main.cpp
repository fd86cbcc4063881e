// The platform entry: hands the command line to the server's main function.

#include "startup.h"

int main(int argc, char** argv)
{
    return serverMain(argc, argv);
}
