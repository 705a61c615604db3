#pragma once

namespace velmora {

/// Lets standard output and standard error reach the console the program was started from.
/// The Windows program is a window program, which gets no console of its own: where its
/// output is not already redirected (a file, a pipe), it attaches to its parent's console, if
/// there is one, and writes there. Elsewhere a program has its terminal already, and nothing
/// changes.
void attach_parent_console();

}  // namespace velmora
