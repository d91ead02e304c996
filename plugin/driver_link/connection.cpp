#include "driver_link/connection.h"

// First version: no driver conversation yet.
bool pluginOpen(PluginState& s)
{
    s.ShutterMode = 0;
    return false;
}
