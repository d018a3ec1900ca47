/*
 * Keeps each window's state as one member of a JSON object keyed by the window label, so several
 * windows share one file. Loading reads the file, picks the label's entry and accepts only
 * in-range integers and real booleans; saving reads the file again, replaces that one entry and
 * writes the whole object back. The two fit functions are pure arithmetic on sizes and work areas
 * and touch no file.
 */
#include "platform/linux/window_state.h"

#include <algorithm>

#include <glib.h>

#include <string>

#include "lib/json.h"
#include "platform/linux/gobject_ptr.h"

namespace kvl::platform {
namespace {

// 1 << 20 is 1048576; int_member rejects any coordinate or size beyond plus or minus this before
// it is narrowed to int.
constexpr int kLimit = 1 << 20;  // far beyond any screen; guards against nonsense in the file

std::optional<json> read_all(const std::filesystem::path& file) {
  gchar* raw = nullptr;
  gsize size = 0;
  // A missing or unreadable file yields nullopt, which save_window_state treats as an empty
  // object.
  if (!g_file_get_contents(file.c_str(), &raw, &size, nullptr)) return std::nullopt;
  GCharPtr owned(raw);
  auto parsed = parse_json(std::string_view(raw, size));
  // A file that parses to an array, number or string counts as unusable, the same as bad JSON.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::optional<int> int_member(const json& object, const char* key) {
  auto it = object.find(key);
  // A non-integer value, such as 800.5 or "800", counts as absent rather than being converted.
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<int64_t>();
  if (v < -kLimit || v > kLimit) return std::nullopt;
  return static_cast<int>(v);
}

bool bool_member(const json& object, const char* key) {
  auto it = object.find(key);
  // A missing key or a non-boolean value such as 1 or "true" reads as false.
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<WindowState> load_window_state(const std::filesystem::path& file,
                                             std::string_view label) {
  auto all = read_all(file);
  if (!all) return std::nullopt;
  auto entry = all->find(label);
  if (entry == all->end() || !entry->is_object()) return std::nullopt;
  WindowState state;
  auto width = int_member(*entry, "width");
  auto height = int_member(*entry, "height");
  // Without a positive width and height the whole entry is dropped, so a zero size never reaches
  // the window.
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  state.width = *width;
  state.height = *height;
  state.x = int_member(*entry, "x");
  state.y = int_member(*entry, "y");
  // The position is kept only as a pair; an entry with x but no y opens centred.
  if (!state.x || !state.y) state.x = state.y = std::nullopt;
  state.maximized = bool_member(*entry, "maximized");
  state.fullscreen = bool_member(*entry, "fullscreen");
  return state;
}

bool save_window_state(const std::filesystem::path& file, std::string_view label,
                       const WindowState& state) {
  // An unreadable or non-object file starts a fresh object, so its other labels are lost on this
  // save.
  json all = read_all(file).value_or(json::object());
  json entry = {{"width", state.width}, {"height", state.height}};
  if (state.x && state.y) {
    entry["x"] = *state.x;
    entry["y"] = *state.y;
  }
  entry["maximized"] = state.maximized;
  entry["fullscreen"] = state.fullscreen;
  all[std::string(label)] = std::move(entry);
  const std::string text = dump_json(all);
  // Returns 0 when the folder already exists; 0700 keeps a newly made folder private to the user.
  if (g_mkdir_with_parents(file.parent_path().c_str(), 0700) != 0) return false;
  // Writes a temporary file and renames it over the old one.
  return g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

WindowSize fit_work_area(WindowSize wanted, WindowSize minimum, WindowSize work_area) {
  // An unknown work area (no monitor) leaves the wanted size.
  auto fit = [](int want, int least, int area) {
    // Example: want 1600, least 800, area 1366 gives min(1600, 1366) = 1366, then max(1366, 800) =
    // 1366; with area 0 the want of 1600 stays.
    return std::max(area > 0 ? std::min(want, area) : want, least);
  };
  return {fit(wanted.width, minimum.width, work_area.width),
          fit(wanted.height, minimum.height, work_area.height)};
}

WindowState fit_saved_state(WindowState saved, WindowSize minimum, WorkArea area) {
  const WindowSize size =
      fit_work_area({saved.width, saved.height}, minimum, {area.width, area.height});
  saved.width = size.width;
  saved.height = size.height;
  // Without a full position or a known work area only the size is fitted and the window is centred
  // later.
  if (!saved.x || !saved.y || area.width <= 0 || area.height <= 0) return saved;
  // The far edge first, so a window larger than the area (the minimum) keeps its top-left corner
  // and title bar inside.
  auto inside = [](int at, int length, int start, int extent) {
    // Example: at 1200, length 800, start 0, extent 1366 gives min(1200, 566) = 566, then max(566,
    // 0) = 566; with length 1500 the min is -134 and the max lifts it to 0.
    return std::max(std::min(at, start + extent - length), start);
  };
  saved.x = inside(*saved.x, size.width, area.x, area.width);
  saved.y = inside(*saved.y, size.height, area.y, area.height);
  return saved;
}

}  // namespace kvl::platform
