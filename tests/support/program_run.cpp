#include "support/program_run.hpp"

#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/child_process.hpp"

namespace narvo::testing {

ProgramRun run_narvo(const std::vector<std::string>& args, const std::string& input, std::chrono::seconds timeout) {
    std::vector<std::string> argv = args;
    argv.insert(argv.begin(), NARVO_EXECUTABLE);
    return run_program(argv, input, timeout);
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input, std::chrono::seconds timeout) {
    platform::SpawnOptions options;
    options.stdin_stream = platform::StdStream::Pipe;
    options.stdout_stream = platform::StdStream::Pipe;
    options.stderr_stream = platform::StdStream::Pipe;
    auto child = platform::spawn_process(argv, options);
    ProgramRun run;
    if (!child) {
        run.err = child.error();
        return run;
    }
    std::thread writer([&] {
        (void)platform::write_all(child->stdin_pipe.get(), input);
        child->stdin_pipe.reset();
    });
    std::thread err_reader([&] { run.err = platform::read_to_end(child->stderr_pipe.get()).value_or(""); });
    run.out = platform::read_to_end(child->stdout_pipe.get()).value_or("");
    err_reader.join();
    writer.join();
    const auto status = child->wait_for(timeout);
    if (status && *status && (*status)->code) run.code = *(*status)->code;
    if (!status || !*status) {
        child->kill_group(SIGKILL);
        child->wait();
    }
    return run;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace narvo::testing
