#pragma once

#include <string>
#include <vector>

namespace kartovo::testing {

// The outcome of a finished program.
struct ProgramRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;  // all it wrote to standard output
    std::string err;  // all it wrote to standard error
};

struct ProgramSetup {
    // Standard output goes here instead of being captured (for example /dev/full).
    std::string stdout_path;
    // Standard output is a pipe whose reading end is already closed.
    bool stdout_broken_pipe = false;
    // Environment variables the program does not get.
    std::vector<std::string> unset_env;
};

// Runs `program` with `args` and waits for its end. Standard input is
// /dev/null; output is collected through files, so a program that writes a lot
// cannot block on a full pipe.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const ProgramSetup& setup = {});

}  // namespace kartovo::testing
