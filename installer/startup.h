#pragma once

namespace velmora {

/// The whole installer: start sequence, probe, window and its event loop. Returns the exit status.
int run_installer(int argc, char** argv);

}  // namespace velmora
