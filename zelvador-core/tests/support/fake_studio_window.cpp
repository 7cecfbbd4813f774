// A stand-in for Roblox Studio's window on an X display: one top-level
// window titled as given, of a given size and background colour, optionally
// minimised (WM_STATE Iconic, never mapped) or lowered beneath the others,
// with its process id as _NET_WM_PID unless "nopid" is asked, or another
// process's with "pid=N". Prints "ready" once the server has it, then waits
// to be killed.
//
//   fake_studio_window DISPLAY TITLE WIDTH HEIGHT RRGGBB [iconic|lower|nopid|pid=N]
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  const std::string mode = argc > 6 ? argv[6] : "";
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(argv[1], &screen_number);
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto width = static_cast<std::uint16_t>(std::atoi(argv[3]));
  const auto height = static_cast<std::uint16_t>(std::atoi(argv[4]));
  const std::uint32_t colour = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 16));

  const xcb_window_t w = xcb_generate_id(c);
  const std::uint32_t values[] = {colour};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL, values);
  const auto intern = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    std::free(r);
    return a;
  };
  const std::string title = argv[2];
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, title.size(), title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern("_NET_WM_NAME"), intern("UTF8_STRING"), 8, title.size(),
                      title.data());
  // As every toolkit does, unless told not to: the owner of the window.
  if (mode != "nopid") {
    const std::uint32_t pid = mode.starts_with("pid=") ? static_cast<std::uint32_t>(std::atoi(mode.c_str() + 4))
                                                       : static_cast<std::uint32_t>(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  if (mode == "iconic") {
    const xcb_atom_t wm_state = intern("WM_STATE");
    const std::uint32_t state[] = {3, XCB_WINDOW_NONE};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, wm_state, wm_state, 32, 2, state);
  } else {
    xcb_map_window(c, w);
  }
  if (mode == "lower") {
    const std::uint32_t below[] = {XCB_STACK_MODE_BELOW};
    xcb_configure_window(c, w, XCB_CONFIG_WINDOW_STACK_MODE, below);
  }
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: all of it arrived
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
