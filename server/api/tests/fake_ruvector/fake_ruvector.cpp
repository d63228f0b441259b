// Stands in for the vector-search tool in tests. It appends its arguments (argv[1..]) as one JSON
// array line to "$FAKE_RUVECTOR_DIR/calls.jsonl", writes its pid to "<command>.pid", then answers
// what the test left in that directory for its command word: "<command>.sleep" (seconds to wait
// first), "<command>.hold" (while it exists, wait, for at most 60 s), "<command>.out" (standard
// output), "<command>.err" (standard error) and "<command>.status" (exit status; 0 when absent).
// The files are read on every call, so a test can change the answers while a server runs.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

std::string read_file(const std::string& path, bool* found = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (found) *found = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir_env = std::getenv("FAKE_RUVECTOR_DIR");
    if (!dir_env) {
        std::cerr << "FAKE_RUVECTOR_DIR is not set";
        return 99;
    }
    const std::string dir = dir_env;
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    // One write with O_APPEND, so lines of concurrent calls do not mix.
    const std::string line =
        args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    int fd = ::open((dir + "/calls.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }

    const std::string command = argc > 1 ? argv[1] : "none";
    const std::string base = dir + "/" + command;
    std::ofstream(base + ".pid") << ::getpid();
    bool found = false;
    std::string sleep = read_file(base + ".sleep", &found);
    if (found) std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(sleep)));
    for (int i = 0; i < 6000 && ::access((base + ".hold").c_str(), F_OK) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::cout << read_file(base + ".out") << std::flush;
    std::cerr << read_file(base + ".err") << std::flush;
    std::string status = read_file(base + ".status", &found);
    return found ? std::stoi(status) : 0;
}
