#include "kuv/platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

using namespace kuv::platform;
namespace fs = std::filesystem;

namespace {

std::expected<ProcessResult, std::error_code> run(std::string_view program,
                                                  std::vector<std::string> args,
                                                  ProcessOptions options = {}) {
    return run_process(program, args, options);
}

// A scratch directory with one executable script and one plain file, and PATH pointing at it.
class SearchPath : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kuv-process-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "bin");
        write(dir_ / "bin" / "kuv-tool", "#!/bin/sh\necho tool \"$@\"\n", 0755);
        write(dir_ / "bin" / "kuv-plain", "not a program\n", 0644);
        fs::create_directories(dir_ / "bin" / "kuv-dir");
        if (const char* p = std::getenv("PATH")) saved_path_ = p;
    }
    void TearDown() override {
        if (saved_path_)
            ::setenv("PATH", saved_path_->c_str(), 1);
        else
            ::unsetenv("PATH");
        fs::remove_all(dir_);
    }
    static void write(const fs::path& p, const std::string& text, int mode) {
        std::ofstream(p) << text;
        ::chmod(p.c_str(), static_cast<mode_t>(mode));
    }
    fs::path dir_;
    std::optional<std::string> saved_path_;
};

}  // namespace

TEST(Process, CapturesStdoutAndExitCode) {
    auto r = run("/bin/echo", {"hello", "world"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out, "hello world\n");
    EXPECT_EQ(r->err, "");
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_FALSE(r->signal);
    EXPECT_FALSE(r->timed_out);
    EXPECT_TRUE(r->succeeded());
}

TEST(Process, ReportsNonZeroExitAndStderrSeparately) {
    auto r = run("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_FALSE(r->succeeded());
    EXPECT_EQ(r->out, "out\n");
    EXPECT_EQ(r->err, "err\n");
}

TEST(Process, ArgumentsReachTheChildUnchanged) {
    // Each argument is printed between brackets; a shell in between would split or expand them.
    const std::vector<std::string> args = {
        "a b", "\"quoted\" 'single'", "line\nbreak", "$HOME", "; rm -rf /", "", "*"};
    std::vector<std::string> argv = {"-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run("/bin/sh", argv);
    ASSERT_TRUE(r) << r.error().message();
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]";
    EXPECT_EQ(r->out, expected);
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // More than a pipe buffer on each stream, the second written only after the first.
    auto r = run("/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out.size(), 300000u);
    EXPECT_EQ(r->err.size(), 200000u);
    EXPECT_EQ(r->exit_code, 0);
}

TEST(Process, StartFailuresAreOsErrors) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        int errno_value;
    };
    const std::vector<Case> cases = {
        {"missing path", "/nonexistent/kuv-no-such-tool", {}, ENOENT},
        {"missing on PATH", "kuv-no-such-tool-on-path", {}, ENOENT},
        {"empty name", "", {}, ENOENT},
        {"NUL in argument", "/bin/echo", {std::string("a\0b", 3)}, EINVAL},
    };
    for (const auto& c : cases) {
        auto r = run(c.program, c.args);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().value(), c.errno_value) << c.name << ": " << r.error().message();
        EXPECT_EQ(r.error().message(), std::system_category().message(c.errno_value));
    }
}

TEST(Process, TimeoutKillsTheChild) {
    auto r = run("/bin/sh", {"-c", "echo started; exec sleep 30"},
                 {.timeout = std::chrono::milliseconds(200)});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_FALSE(r->exit_code);
    EXPECT_FALSE(r->succeeded());
    EXPECT_EQ(r->out, "started\n");
}

TEST(Process, ChildWithinItsTimeoutIsNotMarked) {
    auto r = run("/bin/echo", {"quick"}, {.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->out, "quick\n");
}

TEST(Process, ConcurrentRunsKeepTheirOwnOutput) {
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 20; ++i) {
                std::string word = "t" + std::to_string(t) + "-" + std::to_string(i);
                auto r = run_process("/bin/echo", std::vector<std::string>{word});
                if (!r || r->out != word + "\n" || r->exit_code != 0) ++mismatches[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST_F(SearchPath, FindsExecutablesInPathOrder) {
    fs::create_directories(dir_ / "first");
    write(dir_ / "first" / "kuv-tool", "#!/bin/sh\necho first\n", 0755);
    std::string path =
        (dir_ / "empty").string() + ":" + (dir_ / "first").string() + ":" + (dir_ / "bin").string();
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(find_executable("kuv-tool"), dir_ / "first" / "kuv-tool");

    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
    EXPECT_EQ(find_executable("kuv-tool"), dir_ / "bin" / "kuv-tool");
    EXPECT_FALSE(find_executable("kuv-plain")) << "not executable";
    EXPECT_FALSE(find_executable("kuv-dir")) << "a directory";
    EXPECT_FALSE(find_executable("kuv-missing"));
    EXPECT_FALSE(find_executable(""));

    // The bare name runs through the same search path.
    auto r = run("kuv-tool", {"x y"});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->out, "tool x y\n");

    ::unsetenv("PATH");
    EXPECT_FALSE(find_executable("kuv-tool"));
}

TEST_F(SearchPath, FileWithoutExecuteBitDoesNotStart) {
    auto r = run((dir_ / "bin" / "kuv-plain").string(), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().value(), EACCES) << r.error().message();
}

TEST_F(SearchPath, ExplicitPathsAreCheckedDirectly) {
    ::setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(find_executable((dir_ / "bin" / "kuv-tool").string()), dir_ / "bin" / "kuv-tool");
    EXPECT_FALSE(find_executable((dir_ / "bin" / "kuv-plain").string()));
    EXPECT_FALSE(find_executable((dir_ / "bin" / "nothing").string()));
    EXPECT_TRUE(find_executable("/bin/sh"));
}

TEST_F(SearchPath, EmptyEntryMeansCurrentDirectory) {
    ::setenv("PATH", ":/nonexistent", 1);
    auto old = fs::current_path();
    fs::current_path(dir_ / "bin");
    auto found = find_executable("kuv-tool");
    bool same = found && fs::equivalent(*found, dir_ / "bin" / "kuv-tool");
    fs::current_path(old);
    EXPECT_TRUE(same);
}
