// The native window: a GTK window with a WebKitGTK view of the shell's own
// page. Absent in builds without WebKitGTK and on machines without a display.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dispatcher.hpp"

namespace quorvane {

class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Shows the page at `url`.
  virtual void load(const std::string& url) = 0;
  // Un-minimise, show, focus; callable from any thread, not waited for.
  virtual void bring_forward() = 0;
  // Closes the window as the user's close does (`on_close` runs, then the
  // loop ends); callable from any thread, not waited for.
  virtual void close() = 0;
  // Runs the event loop until the window is gone. `on_close` runs on the
  // main thread when a close is requested, before the window goes.
  virtual void run(std::function<void()> on_close) = 0;
  // The window's own facilities for the page (dialogs, zoom, attention).
  virtual void plugin(std::string_view name, const Json& args, ReplyFn reply) = 0;
  // Files dropped on the page from another program: their local paths and
  // the drop point in the page's CSS pixels. `handler` runs on the window's
  // thread; drops that hold no local file stay the page's own.
  using FilesDropped = std::function<void(std::vector<std::string> paths, double x, double y)>;
  virtual void on_files_dropped(FilesDropped handler) = 0;
};

// The window "main" (title "Quorvane", 1440 x 900, at least 1080 x 680), or
// null when no window can be shown here.
std::unique_ptr<MainWindow> create_main_window();

}  // namespace quorvane
