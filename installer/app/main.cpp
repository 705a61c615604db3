#include "installer/app/startup.h"

int main(int argc, char** argv)
{
    return velmora::run_installer(argc > 0 ? argv[0] : nullptr);
}
