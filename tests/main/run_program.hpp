#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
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
    std::string stdout_path{};
    // Standard output is a pipe whose reading end is already closed.
    bool stdout_broken_pipe = false;
    // Environment variables the program does not get.
    std::vector<std::string> unset_env{};
    // Environment variables ("NAME=value") the program gets instead of, or
    // besides, the test's own.
    std::vector<std::string> set_env{};
};

// A program started by start_program. One that nobody waited for is killed
// and reaped when this goes.
class StartedProgram {
public:
    StartedProgram(StartedProgram&& other) noexcept;
    StartedProgram& operator=(StartedProgram&&) = delete;
    ~StartedProgram();

    pid_t pid() const { return pid_; }

    // What the program has written to standard output so far (as far as it
    // flushed it), when it is captured.
    std::string out_so_far() const;

    // Waits for the end of the program and collects its output. A program
    // still running after `timeout` is killed (its status shows SIGKILL).
    ProgramRun finish(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    friend StartedProgram start_program(const std::string&, const std::vector<std::string>&, const ProgramSetup&);
    StartedProgram(pid_t pid, std::string dir, bool capture_out);

    pid_t pid_ = -1;
    std::string dir_;  // holds the captured output
    bool capture_out_ = true;
};

// Starts `program` with `args`. Standard input is /dev/null; output is
// collected through files, so a program that writes a lot cannot block on a
// full pipe.
StartedProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const ProgramSetup& setup = {});

// Runs `program` with `args` and waits for its end.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const ProgramSetup& setup = {});

}  // namespace kartovo::testing
