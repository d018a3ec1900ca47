#include "platform/linux/window.h"

#include <algorithm>
#include <optional>

namespace kvl::platform {
namespace {

// A saved position is used only while some monitor still shows the window's title area, so
// a window closed on a screen that is gone never comes back invisible. The window opens on the
// monitor that shows most of it.
GdkMonitor* monitor_showing_title(int x, int y, int width) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkRectangle title_area{x, y, width, 48};
  GdkMonitor* best = nullptr;
  int best_width = 63;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    GdkRectangle overlap;
    if (gdk_rectangle_intersect(&title_area, &area, &overlap) && overlap.width > best_width) {
      best = monitor;
      best_width = overlap.width;
    }
  }
  return best;
}

// The monitor a centred window opens on.
GdkMonitor* primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

WorkArea work_area(GdkMonitor* monitor) {
  if (monitor == nullptr) return {};
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return {area.x, area.y, area.width, area.height};
}

}  // namespace

MainWindow::MainWindow(const WindowConfig& config, std::filesystem::path state_file,
                       std::function<void()> on_closed)
    : label_(config.label), state_file_(std::move(state_file)), on_closed_(std::move(on_closed)) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  restore(config);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void MainWindow::restore(const WindowConfig& config) {
  auto saved = state_file_.empty() ? std::nullopt : load_window_state(state_file_, label_);
  const WindowSize minimum{config.min_width, config.min_height};
  WindowState wanted;
  wanted.width = config.width;
  wanted.height = config.height;
  GdkMonitor* monitor = nullptr;
  if (saved) {
    wanted = *saved;
    if (saved->x && saved->y) {
      monitor = monitor_showing_title(*saved->x, *saved->y, std::max(saved->width, minimum.width));
    }
    if (monitor == nullptr) wanted.x = wanted.y = std::nullopt;
  }
  // A size or place saved on a larger screen would reach past this one's edges.
  normal_ = fit_saved_state(wanted, minimum, work_area(monitor ? monitor : primary_monitor()));
  normal_.maximized = normal_.fullscreen = false;
  gtk_window_set_default_size(window_, normal_.width, normal_.height);
  if (normal_.x && normal_.y) {
    gtk_window_move(window_, *normal_.x, *normal_.y);
  } else {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }
  if (saved && saved->maximized) gtk_window_maximize(window_);
  if (saved && saved->fullscreen) gtk_window_fullscreen(window_);
}

void MainWindow::set_content(GtkWidget* child) {
  gtk_container_add(GTK_CONTAINER(window_), child);
}

void MainWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
}

// A delete event would be held back while a modal dialog is open, so save and destroy
// directly; destroying the window takes its dialogs with it.
void MainWindow::close() {
  if (window_ == nullptr) return;
  save_state();
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void MainWindow::hide() {
  if (window_ == nullptr) return;
  save_state();
  gtk_widget_hide(GTK_WIDGET(window_));
}

void MainWindow::set_title(const std::string& title) {
  gtk_window_set_title(window_, title.c_str());
}

void MainWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen) {
    gtk_window_fullscreen(window_);
  } else {
    gtk_window_unfullscreen(window_);
  }
}

void MainWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

// The page asks while its primary button is down; the window manager takes the drag over.
void MainWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

gboolean MainWindow::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // The state event may come after the resize that maximizing causes: ask the window itself.
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  const GdkWindowState now =
      gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  constexpr int kNotNormal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                             GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_ICONIFIED;
  if ((now & kNotNormal) == 0 && !self->maximized_ && !self->fullscreen_) {
    gtk_window_get_size(self->window_, &self->normal_.width, &self->normal_.height);
    int x = 0;
    int y = 0;
    gtk_window_get_position(self->window_, &x, &y);
    self->normal_.x = x;
    self->normal_.y = y;
  }
  return FALSE;
}

gboolean MainWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->maximized_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  self->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<MainWindow*>(data)->save_state();
  return FALSE;  // go on and destroy the window
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->save_state();
  self->window_ = nullptr;
  if (self->on_closed_) self->on_closed_();
}

void MainWindow::save_state() {
  if (saved_ || window_ == nullptr || state_file_.empty()) return;
  saved_ = true;
  WindowState state = normal_;
  state.maximized = maximized_;
  state.fullscreen = fullscreen_;
  save_window_state(state_file_, label_, state);
}

}  // namespace kvl::platform
