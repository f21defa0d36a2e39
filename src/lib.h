#pragma once
// Start-up of the program, in its fixed order.
namespace ormalux {

// Runs the program; the value is the process's exit status.
int run(int argc, char** argv);

}  // namespace ormalux
