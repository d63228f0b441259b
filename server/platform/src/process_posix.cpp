// POSIX child processes over posix_spawn, pipes and poll.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "kuv/platform/process.hpp"

extern char** environ;

namespace kuv::platform {
namespace {

std::error_code os_error(int e) {
    return {e, std::system_category()};
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    Fd read, write;
};

std::expected<void, std::error_code> open_pipe(Pipe& p) {
    int fds[2];
    // Close-on-exec from the start: a child spawned by another thread must not inherit these.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    p.read = Fd(fds[0]);
    p.write = Fd(fds[1]);
    return {};
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

std::expected<ProcessResult, std::error_code> run_process(std::string_view program,
                                                          std::span<const std::string> args,
                                                          const ProcessOptions& options) {
    if (program.empty()) return std::unexpected(os_error(ENOENT));
    std::vector<std::string> argv_text;
    argv_text.emplace_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) {
        // A NUL would silently cut the argument short.
        if (a.find('\0') != std::string::npos) return std::unexpected(os_error(EINVAL));
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    Pipe out, err;
    if (auto r = open_pipe(out); !r) return std::unexpected(r.error());
    if (auto r = open_pipe(err); !r) return std::unexpected(r.error());

    pid_t pid = 0;
    {
        SpawnSetup s;
        posix_spawn_file_actions_adddup2(&s.actions, out.write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&s.actions, err.write.get(), STDERR_FILENO);
        // The child starts with no blocked signals and SIGPIPE at its default, whatever this
        // process's threads have set for themselves.
        sigset_t none, pipe_only;
        sigemptyset(&none);
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        posix_spawnattr_setsigmask(&s.attr, &none);
        posix_spawnattr_setsigdefault(&s.attr, &pipe_only);
        posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        int rc = ::posix_spawnp(&pid, argv[0], &s.actions, &s.attr, argv.data(), environ);
        if (rc != 0) return std::unexpected(os_error(rc));
    }
    // Only the child may hold the write ends, so end of file means the child closed them.
    out.write.reset();
    err.write.reset();

    using Clock = std::chrono::steady_clock;
    const auto deadline =
        options.timeout ? std::optional(Clock::now() + *options.timeout) : std::nullopt;
    ProcessResult result;
    std::string* sinks[2] = {&result.out, &result.err};
    Fd* sources[2] = {&out.read, &err.read};
    pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    int open_count = 2;
    int read_error = 0;
    char buf[16384];
    while (open_count > 0 && read_error == 0) {
        int wait_ms = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                result.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
        }
        int n = ::poll(fds, 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            read_error = errno;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0) {
                sources[i]->reset();
                fds[i].fd = -1;
                --open_count;
            } else if (errno != EINTR && errno != EAGAIN) {
                read_error = errno;
                break;
            }
        }
    }

    // On a time-out or a read failure the child is not waited for by reading: it is killed so that
    // it can be reaped at once and leaves no zombie behind.
    if (result.timed_out || read_error != 0) ::kill(pid, SIGKILL);
    int status = wait_for(pid);
    if (read_error != 0) return std::unexpected(os_error(read_error));
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace kuv::platform
