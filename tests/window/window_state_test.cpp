// The saved window state: what a damaged or foreign file gives, and that saving keeps the
// other windows' entries.
#include "platform/linux/window_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using kvl::platform::load_window_state;
using kvl::platform::save_window_state;
using kvl::platform::WindowState;

namespace {

class WindowStateFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvl-state-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    file_ = dir_ / "config" / ".window-state.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_) << text;
  }
  std::string read() {
    std::ifstream in(file_);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  fs::path dir_;
  fs::path file_;
};

TEST_F(WindowStateFile, SavedStateComesBackAndOtherWindowsAreKept) {
  write(R"({"other":{"width":10,"height":20}})");
  WindowState state{
      .width = 900, .height = 700, .x = -20, .y = 40, .maximized = true, .fullscreen = false};
  ASSERT_TRUE(save_window_state(file_, "main", state));
  auto loaded = load_window_state(file_, "main");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->width, 900);
  EXPECT_EQ(loaded->height, 700);
  EXPECT_EQ(loaded->x, -20);
  EXPECT_EQ(loaded->y, 40);
  EXPECT_TRUE(loaded->maximized);
  EXPECT_FALSE(loaded->fullscreen);
  EXPECT_NE(read().find(R"("other":{"height":20,"width":10})"), std::string::npos) << read();
}

TEST_F(WindowStateFile, SavingCreatesTheConfigFolder) {
  ASSERT_TRUE(
      save_window_state(file_, "main", WindowState{.width = 400, .height = 600, .x = {}, .y = {}}));
  auto loaded = load_window_state(file_, "main");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->x);
}

TEST_F(WindowStateFile, UnusableContentGivesNoState) {
  const char* cases[] = {
      "",
      "not json",
      "[1,2]",
      R"({"main":[]})",
      R"({"other":{"width":900,"height":700}})",
      R"({"main":{"width":900}})",
      R"({"main":{"width":0,"height":700}})",
      R"({"main":{"width":-5,"height":700}})",
      R"({"main":{"width":"900","height":700}})",
      R"({"main":{"width":99999999999,"height":700}})",
  };
  EXPECT_FALSE(load_window_state(file_, "main")) << "missing file";
  for (const char* text : cases) {
    write(text);
    EXPECT_FALSE(load_window_state(file_, "main")) << text;
  }
}

TEST_F(WindowStateFile, HalfAPositionIsNoPosition) {
  write(R"({"main":{"width":900,"height":700,"x":30,"maximized":"yes"}})");
  auto loaded = load_window_state(file_, "main");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->x);
  EXPECT_FALSE(loaded->y);
  EXPECT_FALSE(loaded->maximized);
}

TEST_F(WindowStateFile, DamagedFileIsReplacedWhole) {
  write("{\"main\": trunc");
  ASSERT_TRUE(
      save_window_state(file_, "main", WindowState{.width = 500, .height = 600, .x = {}, .y = {}}));
  EXPECT_EQ(read(), R"({"main":{"fullscreen":false,"height":600,"maximized":false,"width":500}})");
}

}  // namespace

namespace {

using kvl::platform::fit_work_area;
using kvl::platform::WindowSize;

TEST(WindowDefaultSize, FitsTheWorkAreaKeepingTheMinimum) {
  const WindowSize wanted{1320, 860};
  const WindowSize minimum{360, 560};
  struct Case {
    const char* name;
    WindowSize work_area;
    WindowSize expected;
  } cases[] = {
      {"a large screen keeps the default", {2560, 1400}, {1320, 860}},
      {"exactly the default", {1320, 860}, {1320, 860}},
      {"a 1280 x 800 screen with a 32 px panel", {1280, 768}, {1280, 768}},
      {"a narrow, tall screen", {1000, 1600}, {1000, 860}},
      {"smaller than the minimum", {320, 480}, {360, 560}},
      {"no monitor known", {0, 0}, {1320, 860}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_work_area(wanted, minimum, c.work_area), c.expected);
  }
}

}  // namespace
