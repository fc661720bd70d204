// Running a mkfs tool as a child process: no shell, the arguments passed as they are,
// standard input from /dev/null, both outputs read through one pipe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Runs argv (argv[0] a full path) in the "C" locale, so that the progress texts are the
// ones the parser knows, handing every piece of its output to onOutput as it arrives.
// Returns the exit status; -1 when it could not be started or ended by a signal.
// The child never outlives the call: it is killed and reaped on every way out.
int RunFormatTool(const std::vector<std::string>& argv,
                  const std::function<void(std::string_view)>& onOutput);
