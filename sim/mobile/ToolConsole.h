#pragma once

namespace devsim {
class DeviceServer;
}

// The console command "tools": "tools fault none|missing|types|huge|utf16|json"
// spoils the support app's tool reports, "tools consent yes|no" makes the
// customer approve or refuse application deletions, "tools" tells both.
void addToolConsoleCommands(devsim::DeviceServer &server);
