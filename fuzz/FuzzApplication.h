#pragma once

#include <QCoreApplication>

// The Qt application object and a target's world of objects (sockets, catalogs, settings), made at the first input
// and kept for the whole run: the objects under test need an application, and setting them up once per input
// would cost more than the input.
template <typename World> World& FuzzWorld()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static World world;
    return world;
}
