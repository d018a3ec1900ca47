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

// Each test gets its own fresh folder from mkdtemp. The state file lies in a "config" subfolder
// that does not exist until write() or a save creates it. TearDown removes the whole folder,
// whatever a test left there.
class WindowStateFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kvl-state-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why the pattern's own writable buffer is
    // passed and its result used as the folder.
    dir_ = mkdtemp(pattern.data());
    file_ = dir_ / "config" / ".window-state.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Creates the parent folder first, since SetUp leaves it absent. Each call overwrites the file.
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

// The file already holds another window's entry, and saving "main" must keep it. The saved text
// lists keys in sorted order, as "other" shows with height before width. A negative x, a place on
// a monitor left of the origin, survives the round trip.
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

// The config folder is missing at the start, so the save has to make it. A state saved with no x
// loads back with no x rather than 0.
TEST_F(WindowStateFile, SavingCreatesTheConfigFolder) {
  ASSERT_TRUE(
      save_window_state(file_, "main", WindowState{.width = 400, .height = 600, .x = {}, .y = {}}));
  auto loaded = load_window_state(file_, "main");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->x);
}

// A missing file and each of these contents give no state at all. The contents are: empty or
// non-JSON text, a non-object, the window's entry missing or not an object, a missing height, a
// width that is zero, negative, a string or far too large.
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

// Width and height alone make a usable state. An x without a y drops both coordinates, and a
// "maximized" that is not a boolean reads as false.
TEST_F(WindowStateFile, HalfAPositionIsNoPosition) {
  write(R"({"main":{"width":900,"height":700,"x":30,"maximized":"yes"}})");
  auto loaded = load_window_state(file_, "main");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->x);
  EXPECT_FALSE(loaded->y);
  EXPECT_FALSE(loaded->maximized);
}

// A file that does not parse is not merged into; the save writes a fresh object holding only
// "main". With no x and y in the state, the entry has no position keys, while "maximized" and
// "fullscreen" are written as false.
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

// The wanted size is cut to the work area in each dimension, then raised to the minimum, and an
// unknown 0 x 0 area leaves the default. For 1000 x 1600, the width 1320 falls to 1000 and the
// height 860 fits, giving 1000 x 860. For 320 x 480, the minimum wins and gives 360 x 560.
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

namespace {

using kvl::platform::fit_saved_state;
using kvl::platform::WindowSize;
using kvl::platform::WindowState;
using kvl::platform::WorkArea;

// The area is given as x, y, width and height. The size is cut and raised as for the default size,
// then the place moves so the window lies inside the area. For 1000 x 700 at (600, 300) on 1280 x
// 800: 600 + 1000 overshoots by 320, so x becomes 280, and 300 + 700 overshoots by 200, so y
// becomes 100. When even the minimum exceeds the area, the corner stays at the area's corner. An
// empty WorkArea changes nothing.
TEST(WindowSavedState, FitsTheWorkAreaOfTheMonitorItOpensOn) {
  const WindowSize minimum{360, 560};
  struct Case {
    const char* name;
    WindowState saved;
    WorkArea area;
    int width, height;
    std::optional<int> x, y;
  } cases[] = {
      {"closed on 1920 x 1200, opened on 1280 x 800",
       {.width = 1320, .height = 860, .x = 300, .y = 170}, {0, 0, 1280, 800}, 1280, 800, 0, 0},
      {"a size that fits, moved back from the right and bottom edges",
       {.width = 1000, .height = 700, .x = 600, .y = 300}, {0, 0, 1280, 800}, 1000, 700, 280, 100},
      {"a size and place that fit stay",
       {.width = 900, .height = 600, .x = 100, .y = 80}, {0, 0, 1280, 800}, 900, 600, 100, 80},
      {"a panel on top and a second monitor to the right",
       {.width = 1320, .height = 860, .x = 1500, .y = 0}, {1280, 32, 1280, 768}, 1280, 768, 1280, 32},
      {"above and left of the area",
       {.width = 800, .height = 600, .x = -200, .y = -50}, {0, 32, 1280, 768}, 800, 600, 0, 32},
      {"an area below the minimum keeps the corner inside",
       {.width = 1320, .height = 860, .x = 100, .y = 100}, {0, 0, 320, 480}, 360, 560, 0, 0},
      {"a saved size below the minimum grows",
       {.width = 200, .height = 300, .x = 10, .y = 10}, {0, 0, 1280, 800}, 360, 560, 10, 10},
      {"no place saved: only the size",
       {.width = 1600, .height = 1000, .x = {}, .y = {}}, {0, 0, 1280, 800}, 1280, 800, std::nullopt, std::nullopt},
      {"no monitor known leaves the place",
       {.width = 1600, .height = 1000, .x = 300, .y = 170}, {}, 1600, 1000, 300, 170},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowState fitted = fit_saved_state(c.saved, minimum, c.area);
    EXPECT_EQ(fitted.width, c.width);
    EXPECT_EQ(fitted.height, c.height);
    EXPECT_EQ(fitted.x, c.x);
    EXPECT_EQ(fitted.y, c.y);
  }
}

}  // namespace
