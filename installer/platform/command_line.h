#pragma once

#include <string>
#include <vector>

namespace velmora {

/// The arguments after the program's name, as UTF-8. On Windows they are read from the
/// process's UTF-16 command line, since `argv` there holds them in the 8-bit code page, which
/// loses any character of a folder's name that it lacks.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace velmora
