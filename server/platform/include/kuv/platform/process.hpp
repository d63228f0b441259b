#pragma once
// Child processes: finding an executable on the search path, and running a program with an
// argument vector while capturing its standard output and standard error.
//
// No shell is involved: each argument reaches the child as one argument, byte for byte, so no
// argument text can change what runs. Standard input is shared with this process. `run_process`
// blocks its calling thread until the child has ended and both pipes are read to their end (or
// the optional time limit passes), so call it from a thread that may block. Both functions are
// safe to call from many threads at once: pipes are opened close-on-exec, so one child never
// inherits another's pipe ends.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kuv::platform {

// A name holding a directory separator is checked as that path; a bare name is looked up in the
// directories of "PATH" in their order (an empty entry is the current directory) and, on
// Windows, also with each extension of "PATHEXT". The first executable regular file wins.
// Nothing when "PATH" is unset or no candidate qualifies.
std::optional<std::filesystem::path> find_executable(std::string_view name);

struct ProcessOptions {
    // When set, a child still running after this long is killed and reported as timed out.
    std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessResult {
    std::optional<int> exit_code;  // set when the child exited by itself
    std::optional<int> signal;     // set when a signal ended it (also after a time-out kill)
    bool timed_out = false;
    std::string out;  // standard output, raw bytes
    std::string err;  // standard error, raw bytes

    bool succeeded() const { return exit_code == 0; }
};

// Starts `program` (looked up on "PATH" when it holds no "/", as the platform's spawn does) with
// `args` after it. Errors are the operating system's: the program cannot be started (missing, not
// executable, empty name, an argument holding a NUL byte, a command line too long) or a pipe
// fails. A non-zero exit is not an error; it is in the result.
std::expected<ProcessResult, std::error_code> run_process(std::string_view program,
                                                          std::span<const std::string> args,
                                                          const ProcessOptions& options = {});

}  // namespace kuv::platform
