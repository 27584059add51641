/*
 * Program entry: applies the platform choice to the arguments, then returns run's result as the
 * exit status.
 */
#include "app/PlatformChoice.h"
#include "app/Startup.h"

int main(int argc, char** argv)
{
    // Called before run, so it sees the arguments before startup does.
    orvane::preferX11OnWayland(argc, argv);
    return orvane::run(argc, argv);
}
