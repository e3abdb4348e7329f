// Module start-up and shut-down: what happens when a process loads and unloads the control's
// module. Hosts that link the control directly (the command line, the tests) call these
// themselves; the shared-library module calls them from its load and unload hooks.
#pragma once

namespace kestrova {

// Fills model slots 1 and 4 from the embedded resources and starts the engine. False when the
// engine cannot start (the caller then reports "Kestrova Initialization Fail"). A later call
// returns the first call's answer and changes nothing, until ModuleShutdown.
bool ModuleStartup();
// Stops the engine and releases the shared facial stores exactly once; a later ModuleStartup
// asks the engine again.
void ModuleShutdown();

}  // namespace kestrova
