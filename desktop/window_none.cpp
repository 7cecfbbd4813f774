// Builds without WebKitGTK have no window: the shell serves the page only.
#include "window.hpp"

namespace quorvane {

std::unique_ptr<MainWindow> create_main_window() { return nullptr; }

}  // namespace quorvane
