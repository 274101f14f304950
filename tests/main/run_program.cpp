#include "tests/main/run_program.hpp"

#include <fcntl.h>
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

extern char** environ;

namespace kartovo::testing {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void check(int error, const char* what) {
    if (error != 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(error));
    }
}

}  // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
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
    for (std::string& arg : argv_strings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const bool unset = std::ranges::any_of(setup.unset_env, [variable](const std::string& name) {
            return variable.starts_with(name + "=");
        });
        if (!unset) {
            envp.push_back(*entry);
        }
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (broken_pipe[1] >= 0) {
        ::close(broken_pipe[1]);
    }
    check(spawned, "posix_spawn");

    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) {
            check(errno, "waitpid");
        }
    }

    ProgramRun run;
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    if (setup.stdout_path.empty() && !setup.stdout_broken_pipe) {
        run.out = read_file(out_path);
        ::unlink(out_path.c_str());
    }
    run.err = read_file(err_path);
    ::unlink(err_path.c_str());
    ::rmdir(dir.c_str());
    return run;
}

}  // namespace kartovo::testing
