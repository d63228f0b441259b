#include "kuv/platform/known_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using kuv::platform::user_data_folder;

namespace {

// Sets the two variables for one test and puts the originals back afterwards.
class DataFolderEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto& [name, saved] : saved_)
            if (const char* v = std::getenv(name)) saved = v;
    }
    void TearDown() override {
        for (auto& [name, saved] : saved_) set(name, saved);
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

  private:
    std::pair<const char*, std::optional<std::string>> saved_[2] = {{"XDG_DATA_HOME", {}},
                                                                    {"HOME", {}}};
};

}  // namespace

TEST_F(DataFolderEnv, PicksXdgThenHomeThenNothing) {
    struct Case {
        std::optional<std::string> xdg, home;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"/srv/xdg", "/home/ann", "/srv/xdg"},
        {"relative/xdg", "/home/ann", "/home/ann/.local/share"},
        {"", "/home/ann", "/home/ann/.local/share"},
        {std::nullopt, "/home/ann", "/home/ann/.local/share"},
        {"/srv/xdg", std::nullopt, "/srv/xdg"},
        {std::nullopt, "", std::nullopt},
        {"relative", std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        auto got = user_data_folder();
        std::string label =
            "xdg=" + c.xdg.value_or("<unset>") + " home=" + c.home.value_or("<unset>");
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << label;
        if (got) {
            EXPECT_EQ(got->string(), *c.expected) << label;
        }
    }
}
