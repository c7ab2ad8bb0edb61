/*
 * Runs tools and other programs as child processes whose standard output and error go to temporary
 * files. startProgram forks and execs. finishProgram polls for exit until a deadline, kills the
 * child's process group if the deadline passes, and reads both files back. RunningProgram keeps a
 * copy of /bin/sleep running from a chosen path for as long as the object lives.
 */
#include "tests/common/ToolRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/common/TestSupport.h"

namespace fcltest {
namespace {

int scratchFile(std::string* path) {
    const char* base = getenv("TMPDIR");
    *path = std::string(base && *base ? base : "/tmp") + "/fcl-run.XXXXXX";
    // mkstemp fills in the XXXXXX and opens the file, or returns -1; the file stays until takeFile
    // unlinks it.
    return mkstemp(&(*path)[0]);
}

std::string takeFile(int fd, const std::string& path) {
    close(fd);
    // The child wrote through its own copies of the descriptor, so the text is read back by path.
    std::string text = readFile(path);
    unlink(path.c_str());
    return text;
}

// True when `variable` ("NAME=value") is named again in `environment`.
bool overridden(const char* variable, const std::vector<std::string>& environment) {
    const char* equals = strchr(variable, '=');
    // The length includes the '=', so "PATH=/bin" matches "PATH=/x" but not "PATHEXT=1".
    size_t length = equals != nullptr ? static_cast<size_t>(equals - variable) + 1 : strlen(variable);
    for (const std::string& other : environment) {
        if (other.compare(0, length, variable, length) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string ProgramRun::describe() const {
    return "status " + std::to_string(status) + (timedOut ? " (timed out)" : "") + "\n--- stdout\n" + out +
           "--- stderr\n" + err;
}

std::string toolPath(const std::string& name) {
    const char* tools = getenv("FCL_TOOLS_DIR");
    std::string directory = tools != nullptr ? tools : "";
    if (directory.empty()) {
        char self[4096];
        ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        std::string exe(self, length > 0 ? static_cast<size_t>(length) : 0);
        directory = exe.substr(0, exe.rfind("/tests/")) + "/tools";
    }
    // Each tool sits in a folder of its own name: toolPath("x") gives <dir>/x/x.
    return directory + "/" + name + "/" + name;
}

StartedProgram startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    StartedProgram program;
    program.outFd = scratchFile(&program.outPath);
    program.errFd = scratchFile(&program.errPath);
    // Everything the child needs is made before the fork: a test binary may run other threads.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& variable : environment) {
        env.push_back(const_cast<char*>(variable.c_str()));
    }
    // The test's variables come first, and inherited ones with the same name are dropped, so each
    // name appears only once.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!overridden(*variable, environment)) {
            env.push_back(*variable);
        }
    }
    env.push_back(nullptr);
    // Flushing before the fork keeps the child from writing out copies of the parent's buffered
    // output.
    fflush(nullptr);
    program.pid = fork();
    if (program.pid == 0) {
        // Giving the child a process group of its own lets a timeout kill its descendants too.
        setpgid(0, 0);
        // Input comes from /dev/null, so a program that reads stdin gets end of file instead of
        // waiting.
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(program.outFd, 1);
        dup2(program.errFd, 2);
        execvpe(args[0], args.data(), env.data());
        // 127 means exec failed, as a shell reports a command it cannot find.
        _exit(127);
    }
    return program;
}

ProgramRun finishProgram(StartedProgram& program, int timeoutSeconds) {
    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    while (waitpid(program.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            run.timedOut = true;
            kill(-program.pid, SIGKILL);
            // The group kill misses a child that has not yet called setpgid, so the child is also
            // killed by its pid.
            kill(program.pid, SIGKILL);
            waitpid(program.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    program.pid = -1;
    // A death by signal counts as 128 plus the signal's number, so SIGKILL gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = takeFile(program.outFd, program.outPath);
    run.err = takeFile(program.errFd, program.errPath);
    return run;
}

ProgramRun runProgram(const std::vector<std::string>& argv, int timeoutSeconds,
                      const std::vector<std::string>& environment) {
    StartedProgram program = startProgram(argv, environment);
    return finishProgram(program, timeoutSeconds);
}

ProgramRun runTool(const std::string& name, const std::vector<std::string>& arguments, int timeoutSeconds,
                   const std::vector<std::string>& environment) {
    std::vector<std::string> argv{toolPath(name)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, timeoutSeconds, environment);
}

std::string summaryField(const std::string& out, const std::string& name) {
    size_t at = out.find("  " + name);
    if (at == std::string::npos) {
        return "";
    }
    size_t start = out.find_first_not_of(' ', at + 2 + name.size());
    // Skips the spaces after the name and takes the rest of the line: "  files   12\n" with
    // "files" gives "12".
    return start == std::string::npos ? "" : out.substr(start, out.find('\n', start) - start);
}

RunningProgram::RunningProgram(const std::string& path) {
    writeFile(path, readFile("/bin/sleep"));
    if (chmod(path.c_str(), 0755) != 0 || (child_ = fork()) < 0) {
        return;
    }
    if (child_ == 0) {
        // The copy sleeps 60 seconds unless it is killed first.
        execl(path.c_str(), "sleeper", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Bounded wait until the child runs the copy.
    const std::string exe = "/proc/" + std::to_string(child_) + "/exe";
    // Up to 1000 checks 10 ms apart, about 10 seconds in all; before the exec, /proc/<pid>/exe
    // still names the test binary rather than the copy.
    for (int i = 0; i < 1000 && !running_; ++i) {
        char target[4096];
        const ssize_t n = readlink(exe.c_str(), target, sizeof target);
        running_ =
            n > 0 && static_cast<size_t>(n) < sizeof target && std::string(target, static_cast<size_t>(n)) == path;
        if (!running_) {
            usleep(10000);
        }
    }
}

RunningProgram::~RunningProgram() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
}

}  // namespace fcltest
