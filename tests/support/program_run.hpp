#pragma once

// Runs the real narvo executable as a child process for the command-line tests.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace narvo::testing {

struct ProgramRun {
    int code = -1;  // exit status; -1 when killed or timed out
    std::string out;
    std::string err;
};

// Runs a program (argv[0] a path); `input` is written to its standard input,
// which is then closed.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input = "",
                       std::chrono::seconds timeout = std::chrono::seconds(60));

// Runs narvo with the arguments, as run_program does.
ProgramRun run_narvo(const std::vector<std::string>& args, const std::string& input = "",
                     std::chrono::seconds timeout = std::chrono::seconds(60));

// Runs narvo as run_narvo does; once its standard output holds `shown`,
// `then` runs (once, while the program runs on).
ProgramRun run_narvo_then(const std::vector<std::string>& args, const std::string& shown, const std::function<void()>& then,
                          std::chrono::seconds timeout = std::chrono::seconds(60));

// Runs narvo on a pseudo-terminal, as a user at a console does: standard
// output and standard error both arrive in `out` as the terminal shows them
// (line ends as "\r\n"). `input` is typed once the output holds `typed_after`
// (at once when it is empty).
ProgramRun run_narvo_on_terminal(const std::vector<std::string>& args, const std::string& typed_after = "",
                                 const std::string& input = "", std::chrono::seconds timeout = std::chrono::seconds(60));

// Whether a program's output holds the part.
inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Sets an environment variable for the lifetime of the object (children inherit it).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace narvo::testing
