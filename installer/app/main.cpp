#include "installer/app/startup.h"

int main(int argc, char** argv)
{
    return velmora::run_installer(argc, argv, velmora::configured_build());
}
