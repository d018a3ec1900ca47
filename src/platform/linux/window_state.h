// The main window's size, position and state across runs, kept in ".window-state.json".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kvl::platform {

struct WindowState {
  int width = 0;  // the size and position the window has when neither maximized nor full screen
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
};

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// A monitor's work area in screen coordinates.
struct WorkArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The size a window opens with when nothing was saved: the wanted size, made smaller where the
// screen's work area (without panels and docks) is smaller, never below the minimum.
WindowSize fit_work_area(WindowSize wanted, WindowSize minimum, WindowSize work_area);

// A saved size and place fitted into the work area of the monitor the window opens on: the size
// as by fit_work_area, then the place (if any) moved just enough to bring the window inside.
WindowState fit_saved_state(WindowState saved, WindowSize minimum, WorkArea area);

// The state saved for the window `label`; nullopt when there is none or it is unusable.
std::optional<WindowState> load_window_state(const std::filesystem::path& file,
                                             std::string_view label);

// Replaces the entry of `label` (others are kept) atomically; false when it could not be written.
bool save_window_state(const std::filesystem::path& file, std::string_view label,
                       const WindowState& state);

}  // namespace kvl::platform
