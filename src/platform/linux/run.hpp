#pragma once

namespace velto {

// Starts the program: loads the configuration, builds the shell and its
// windows, and runs the main loop until Quit or an update restart.
int run(int argc, char** argv);

}  // namespace velto
