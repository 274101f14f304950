/*
 * Runs another program for a test, with its own environment and output, and hands back its exit
 * status and what it wrote. start_program makes a fresh directory under /tmp, sets up the child's
 * three standard streams and spawns it; the StartedProgram it returns owns both the process and
 * the directory. finish waits for the end and then reads the files, while the destructor removes
 * the directory, so output has to be read while that object lives. Failures on the way to a
 * running program are thrown as std::runtime_error by check.
 */
#include "tests/main/run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace kartovo::testing {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Takes the error number as an argument because the posix_spawn family returns it, while waitpid,
// mkdtemp and pipe2 leave it in errno.
void check(int error, const char* what) {
    if (error != 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
    }
}

// Removes the directory of a program's captured output, with the output.
void remove_output_dir(const std::string& dir) {
    ::unlink((dir + "/out").c_str());
    ::unlink((dir + "/err").c_str());
    ::rmdir(dir.c_str());
}

// Without a '=' the whole text is the name, since find gives npos; "A=b=c" gives "A".
std::string variable_name(std::string_view variable) { return std::string(variable.substr(0, variable.find('='))); }

// Waits for `pid`; without a deadline as long as it takes, else until then.
// Returns the wait status, or nothing if the program still runs.
std::optional<int> wait_for(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (true) {
        int wait_status = 0;
        // With WNOHANG a running program gives 0 at once; without it the call blocks and does not
        // give 0, so the deadline is dereferenced below only when there is one.
        const pid_t ended = ::waitpid(pid, &wait_status, deadline ? WNOHANG : 0);
        if (ended == pid) {
            return wait_status;
        }
        if (ended < 0 && errno != EINTR) {
            check(errno, "waitpid");
        }
        if (ended == 0) {
            // Looked at after waitpid, so even a zero timeout notices a program that has already
            // ended.
            if (std::chrono::steady_clock::now() >= *deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace

StartedProgram::StartedProgram(pid_t pid, std::string dir, bool capture_out)
    : pid_(pid), dir_(std::move(dir)), capture_out_(capture_out) {}

// The -1 keeps the destructor of `other` from killing the process that now belongs to this object.
StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), dir_(std::move(other.dir_)), capture_out_(other.capture_out_) {}

StartedProgram::~StartedProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int wait_status = 0;
        while (::waitpid(pid_, &wait_status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!dir_.empty()) {
        remove_output_dir(dir_);
    }
}

std::string StartedProgram::out_so_far() const { return capture_out_ ? read_file(dir_ + "/out") : std::string(); }

ProgramRun StartedProgram::finish(std::optional<std::chrono::milliseconds> timeout) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout) {
        deadline = std::chrono::steady_clock::now() + *timeout;
    }
    std::optional<int> wait_status = wait_for(pid_, deadline);
    if (!wait_status) {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so no deadline is needed. A program that ended just before the
        // kill still shows its own status.
        wait_status = wait_for(pid_, std::nullopt);
    }
    // Once reaped, the number can be reused for another process, so the destructor must not signal
    // it.
    pid_ = -1;

    ProgramRun run;
    run.status = WIFEXITED(*wait_status) ? WEXITSTATUS(*wait_status) : 128 + WTERMSIG(*wait_status);
    if (capture_out_) {
        run.out = read_file(dir_ + "/out");
    }
    run.err = read_file(dir_ + "/err");
    return run;
}

StartedProgram start_program(const std::string& program, const std::vector<std::string>& args,
                             const ProgramSetup& setup) {
    char dir_template[] = "/tmp/kartovo-run-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) {
        check(errno, "mkdtemp");
    }
    const std::string dir = dir_template;
    const std::string out_path = setup.stdout_path.empty() ? dir + "/out" : setup.stdout_path;
    const std::string err_path = dir + "/err";

    posix_spawn_file_actions_t actions;
    check(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    check(posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0), "addopen stdin");
    int broken_pipe[2] = {-1, -1};
    if (setup.stdout_broken_pipe) {
        // O_CLOEXEC keeps the original descriptor out of the program; the copy that dup2 makes as
        // descriptor 1 stays open there.
        if (::pipe2(broken_pipe, O_CLOEXEC) != 0) {
            check(errno, "pipe2");
        }
        ::close(broken_pipe[0]);
        check(posix_spawn_file_actions_adddup2(&actions, broken_pipe[1], 1), "adddup2 stdout");
    } else {
        check(posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
              "addopen stdout");
    }
    check(posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
          "addopen stderr");

    std::vector<std::string> argv_strings{program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_strings, which must not change from here until the spawn.
    for (std::string& arg : argv_strings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> set_env = setup.set_env;
    std::vector<char*> envp;
    // Filters just the inherited entries. A name in both unset_env and set_env therefore still
    // reaches the program, with the value from set_env.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string name = variable_name(*entry);
        const auto named = [&name](const std::string& variable) { return variable_name(variable) == name; };
        if (std::ranges::none_of(setup.unset_env, [&name](const std::string& unset) { return unset == name; }) &&
            std::ranges::none_of(set_env, named)) {
            envp.push_back(*entry);
        }
    }
    for (std::string& variable : set_env) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (broken_pipe[1] >= 0) {
        ::close(broken_pipe[1]);
    }
    // No StartedProgram owns the directory yet, so it has to go before check throws.
    if (spawned != 0) {
        remove_output_dir(dir);
    }
    check(spawned, "posix_spawn");
    return StartedProgram(pid, dir, setup.stdout_path.empty() && !setup.stdout_broken_pipe);
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const ProgramSetup& setup) {
    // The temporary StartedProgram lives until the end of this statement, so finish reads the
    // files before its destructor removes them.
    return start_program(program, args, setup).finish();
}

}  // namespace kartovo::testing
