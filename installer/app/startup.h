#pragma once

namespace velmora {

/// The whole installer: start sequence, probe, window and its event loop. Returns the exit
/// status. It takes no arguments; only the program's name is passed on to the toolkit.
int run_installer(const char* program_name);

}  // namespace velmora
