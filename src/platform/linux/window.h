// The main window: its geometry rules, its saved state and the window operations of the page.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/linux/app_context.h"
#include "platform/linux/window_state.h"

namespace kvl::platform {

class MainWindow {
 public:
  // Restores the state saved in `state_file`; `on_closed` runs once the window is gone.
  MainWindow(const WindowConfig& config, std::filesystem::path state_file,
             std::function<void()> on_closed);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* gtk() const { return window_; }
  void set_content(GtkWidget* child);
  void show();
  // Saves the state and closes the window, whatever dialog is open.
  void close();
  // Saves the state and takes the window off the screen; `close` ends it later.
  void hide();

  void set_title(const std::string& title);
  void set_fullscreen(bool fullscreen);
  bool is_fullscreen() const { return fullscreen_; }
  void toggle_maximize();
  void start_dragging();

 private:
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  void restore(const WindowConfig& config);
  void save_state();

  GtkWindow* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  std::string label_;
  std::filesystem::path state_file_;
  std::function<void()> on_closed_;
  WindowState normal_;  // the last size and position outside maximized and full screen
  bool maximized_ = false;
  bool fullscreen_ = false;
  bool saved_ = false;
};

}  // namespace kvl::platform
