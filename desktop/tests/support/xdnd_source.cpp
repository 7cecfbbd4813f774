// Another program dragging files onto a window, as a file manager does: the
// XDND conversation of a drag source with the top-level window of the given
// title, ending in a drop at (X, Y) of that window. It offers only a URI
// list and hands it over whenever the window asks for it. With --at-once it
// drops right after its first position, before any answer, as a hasty
// source may.
// Prints "accepted" or "refused" (what the window's finish said).
//
//   xdnd_source DISPLAY TITLE X Y [--at-once] URI...
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

xcb_connection_t* c = nullptr;
xcb_window_t source = 0;
std::string uri_list;

xcb_atom_t intern(const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

std::string property_text(xcb_window_t w, xcb_atom_t name) {
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  std::string out;
  if (r) out.assign(static_cast<const char*>(xcb_get_property_value(r)), std::size_t(xcb_get_property_value_length(r)));
  std::free(r);
  return out;
}

bool has_property(xcb_window_t w, xcb_atom_t name) {
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
  const bool has = r && r->type != XCB_ATOM_NONE;
  std::free(r);
  return has;
}

// The top-level window of that title that takes drops, or 0.
xcb_window_t find_target(xcb_window_t root, const std::string& title, xcb_atom_t aware) {
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (!tree) return 0;
  xcb_window_t found = 0;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
    if (property_text(kids[i], XCB_ATOM_WM_NAME) == title && has_property(kids[i], aware)) found = kids[i];
  std::free(tree);
  return found;
}

void send_message(xcb_window_t to, xcb_atom_t type, std::uint32_t d1, std::uint32_t d2, std::uint32_t d3,
                  std::uint32_t d4) {
  xcb_client_message_event_t e{};
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = to;
  e.type = type;
  e.data.data32[0] = source;
  e.data.data32[1] = d1;
  e.data.data32[2] = d2;
  e.data.data32[3] = d3;
  e.data.data32[4] = d4;
  xcb_send_event(c, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  xcb_flush(c);
}

// Answers the window's request for the dragged data.
void answer(const xcb_selection_request_event_t& req, xcb_atom_t uri_atom, xcb_atom_t targets) {
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = req.time;
  n.requestor = req.requestor;
  n.selection = req.selection;
  n.target = req.target;
  n.property = req.property == XCB_ATOM_NONE ? req.target : req.property;
  if (req.target == uri_atom) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, n.property, uri_atom, 8, std::uint32_t(uri_list.size()),
                        uri_list.data());
  } else if (req.target == targets) {
    const xcb_atom_t offered[] = {targets, uri_atom};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, n.property, XCB_ATOM_ATOM, 32, 2, offered);
  } else {
    n.property = XCB_ATOM_NONE;
  }
  xcb_send_event(c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&n));
  xcb_flush(c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  int screen_number = 0;
  c = xcb_connect(argv[1], &screen_number);
  if (xcb_connection_has_error(c)) return 3;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const bool at_once = std::strcmp(argv[5], "--at-once") == 0;
  for (int i = at_once ? 6 : 5; i < argc; ++i) uri_list += std::string(argv[i]) + "\r\n";

  const xcb_atom_t aware = intern("XdndAware"), enter = intern("XdndEnter"), position = intern("XdndPosition"),
                   status = intern("XdndStatus"), drop = intern("XdndDrop"), finished = intern("XdndFinished"),
                   leave = intern("XdndLeave"), selection = intern("XdndSelection"), copy = intern("XdndActionCopy"),
                   uri_atom = intern("text/uri-list"), targets = intern("TARGETS");

  // The page may still be loading when the window shows: wait for it to take drops.
  xcb_window_t target = 0;
  for (int i = 0; i < 300 && !target; ++i) {
    target = find_target(screen->root, argv[2], aware);
    if (!target) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!target) {
    std::printf("no window\n");
    return 4;
  }
  auto* at = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, target, screen->root, std::int16_t(std::atoi(argv[3])), std::int16_t(std::atoi(argv[4]))),
      nullptr);
  if (!at) return 5;
  const std::uint32_t point = (std::uint32_t(std::uint16_t(at->dst_x)) << 16) | std::uint16_t(at->dst_y);
  std::free(at);

  source = xcb_generate_id(c);
  const std::uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, source, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    screen->root_visual, XCB_CW_EVENT_MASK, mask);
  // A server time for the selection: the stamp of a change to our own window.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, source, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
  xcb_flush(c);
  xcb_timestamp_t now = XCB_CURRENT_TIME;
  while (now == XCB_CURRENT_TIME) {
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> e(xcb_wait_for_event(c), &std::free);
    if (!e) return 6;
    if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
      now = reinterpret_cast<xcb_property_notify_event_t*>(e.get())->time;
  }
  xcb_set_selection_owner(c, source, selection, now);
  send_message(target, enter, 5u << 24, uri_atom, XCB_ATOM_NONE, XCB_ATOM_NONE);
  send_message(target, position, 0, point, now, copy);
  bool dropped = at_once;
  if (at_once) send_message(target, drop, 0, now, 0, 0);

  // Positions until the window accepts (it may ask for the data first), then the drop.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (std::chrono::steady_clock::now() > give_up) {
      send_message(target, leave, 0, 0, 0, 0);
      std::printf("no answer\n");
      return 7;
    }
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> e(xcb_poll_for_event(c), &std::free);
    if (!e) {
      if (xcb_connection_has_error(c)) return 8;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    const auto kind = e->response_type & 0x7f;
    if (kind == XCB_SELECTION_REQUEST) {
      answer(*reinterpret_cast<xcb_selection_request_event_t*>(e.get()), uri_atom, targets);
    } else if (kind == XCB_CLIENT_MESSAGE) {
      const auto& m = *reinterpret_cast<xcb_client_message_event_t*>(e.get());
      if (m.type == status && !dropped) {
        if (m.data.data32[1] & 1u) {
          send_message(target, drop, 0, now, 0, 0);
          dropped = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          send_message(target, position, 0, point, now, copy);
        }
      } else if (m.type == finished) {
        std::printf(m.data.data32[1] & 1u ? "accepted\n" : "refused\n");
        std::fflush(stdout);
        return 0;
      }
    }
  }
}
