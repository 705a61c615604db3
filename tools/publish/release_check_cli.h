#pragma once

namespace velmora {

/// `velmora-publish check BASE_URL [--ca-file PEM]`: checks a live release and prints what
/// fails as a table; a progress line on a terminal. Returns the process's exit status:
/// 0 when nothing fails, 1 when something does, 2 for a wrong command line.
int release_check_command(int argc, char** argv);

}  // namespace velmora
