#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "main/bootstrap.hpp"

using namespace kuv::server;
namespace fs = std::filesystem;

namespace {

class HostnameFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() /
            ("kuv-hostname-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A hostname file with these bytes, or none at all.
    fs::path file(const std::optional<std::string>& content) {
        fs::path p = dir_ / "hostname";
        fs::remove(p);
        if (content) std::ofstream(p, std::ios::binary) << *content;
        return p;
    }
    fs::path dir_;
};

}  // namespace

TEST_F(HostnameFile, VariableWhenItIsTextElseTheTrimmedFileElseTheDefault) {
    struct Case {
        std::optional<std::string> variable;  // none: unset
        std::optional<std::string> file;      // none: missing
        std::string name;
    } cases[] = {
        {"box", "other\n", "box"},
        {"  box \n", "other\n", "  box \n"},  // the variable is taken as it is
        {"", "other\n", ""},
        {"h\xC3\xA9te", std::nullopt, "h\xC3\xA9te"},
        // A variable that is not UTF-8 counts as unset.
        {"\xFF", "name\n", "name"},
        {"box\xC3", "name\n", "name"},
        {"\xC0\x80", std::nullopt, "kuv-server"},      // an overlong form is not UTF-8 either
        {"\xED\xA0\x80", std::nullopt, "kuv-server"},  // nor is a surrogate
        {std::nullopt, "name\n", "name"},
        {std::nullopt, "name", "name"},
        {std::nullopt, " \t\v\f\r\nname with  space\v\f \r\n", "name with  space"},
        {std::nullopt, "\xC3\xA9-host\n", "\xC3\xA9-host"},
        {std::nullopt, "", ""},
        {std::nullopt, " \n\v\f\t\r", ""},
        // A file that is not UTF-8 cannot be read as text.
        {std::nullopt, "na\xFFme\n", "kuv-server"},
        {std::nullopt, "name\xE2\x82\n", "kuv-server"},
        {std::nullopt, std::nullopt, "kuv-server"},
    };
    for (const auto& c : cases) {
        fs::path p = file(c.file);
        EXPECT_EQ(local_hostname(c.variable ? c.variable->c_str() : nullptr, p), c.name)
            << "variable " << (c.variable ? "'" + *c.variable + "'" : "unset") << ", file "
            << (c.file ? "'" + *c.file + "'" : "missing");
    }
}

TEST_F(HostnameFile, AFileThatIsADirectoryGivesTheDefault) {
    fs::create_directories(dir_ / "hostname");
    EXPECT_EQ(local_hostname(nullptr, dir_ / "hostname"), "kuv-server");
}
