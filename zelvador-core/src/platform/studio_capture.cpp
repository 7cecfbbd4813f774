// The Studio window through X: found among the top-level windows from the
// top of the stack down, copied through Composite (so a covered window gives
// its own content), scaled by block means and encoded by libpng.
#include <png.h>
#include <sys/uio.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <memory>

#include "platform/platform.hpp"
#include "util.hpp"

namespace zelvador::platform {

namespace {

constexpr std::string_view kNotOpen = "Roblox Studio is not open on this computer.";
constexpr std::string_view kMinimised =
    "Roblox Studio is minimised: ask the user to bring its window back (it can stay behind other windows).";
constexpr std::string_view kNoSize = "Could not read the Studio window's size.";
constexpr std::string_view kRefused = "The display server did not let Quorvane capture the Studio window.";
constexpr std::string_view kStudioSuffix = "Roblox Studio";
constexpr std::uint32_t kMaxWidth = 1280;
constexpr std::uint32_t kIconicState = 3;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> own(T* reply) {
  return Reply<T>(reply, &std::free);
}

struct Connection {
  xcb_connection_t* c = nullptr;
  int screen = 0;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
  auto reply = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::uint16_t(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct Atoms {
  xcb_atom_t wm_state, net_wm_name, utf8, net_wm_state, hidden, net_wm_pid;
  explicit Atoms(xcb_connection_t* c)
      : wm_state(atom(c, "WM_STATE")),
        net_wm_name(atom(c, "_NET_WM_NAME")),
        utf8(atom(c, "UTF8_STRING")),
        net_wm_state(atom(c, "_NET_WM_STATE")),
        hidden(atom(c, "_NET_WM_STATE_HIDDEN")),
        net_wm_pid(atom(c, "_NET_WM_PID")) {}
};

// The property's bytes, or none when the window lacks it.
std::optional<std::string> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  auto reply = own(xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 4096), nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const int len = xcb_get_property_value_length(reply.get());
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())), std::size_t(std::max(len, 0)));
}

std::vector<xcb_window_t> children(xcb_connection_t* c, xcb_window_t w) {
  auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!tree) return {};
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(tree.get()));
}

// The application's own window of a top-level one: itself when it carries
// WM_STATE (or nothing below does, as without a window manager), else the
// first descendant that does (the window manager's frame around it).
xcb_window_t client_of(xcb_connection_t* c, const Atoms& a, xcb_window_t top) {
  if (property(c, top, a.wm_state, a.wm_state)) return top;
  std::vector<xcb_window_t> level{top};
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (xcb_window_t w : level)
      for (xcb_window_t child : children(c, w)) {
        if (property(c, child, a.wm_state, a.wm_state)) return child;
        next.push_back(child);
      }
    level = std::move(next);
  }
  return top;
}

bool minimised(xcb_connection_t* c, const Atoms& a, xcb_window_t w) {
  if (auto state = property(c, w, a.wm_state, a.wm_state); state && state->size() >= 4) {
    std::uint32_t value = 0;
    std::memcpy(&value, state->data(), 4);
    if (value == kIconicState) return true;
  }
  if (auto states = property(c, w, a.net_wm_state, XCB_ATOM_ATOM)) {
    for (std::size_t i = 0; i + 4 <= states->size(); i += 4) {
      xcb_atom_t value = 0;
      std::memcpy(&value, states->data() + i, 4);
      if (value == a.hidden) return true;
    }
  }
  return false;
}

bool viewable(xcb_connection_t* c, xcb_window_t w) {
  auto attrs = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::string title_of(xcb_connection_t* c, const Atoms& a, xcb_window_t w) {
  if (auto name = property(c, w, a.net_wm_name, a.utf8)) return *name;
  if (auto name = property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY)) return *name;
  return {};
}

struct Found {
  xcb_window_t window = XCB_WINDOW_NONE;
  bool minimised = false;
  std::string title;
  StudioProcess owner;
};

// The X-Resource extension, spoken by hand: the machine has no xcb binding
// for it. xcb keeps the extension's opcode in it, so it is not const.
xcb_extension_t x_resource{"X-Resource", 0};
constexpr std::uint8_t kResQueryVersion = 0;
constexpr std::uint8_t kResQueryClientIds = 4;
constexpr std::uint32_t kResClientPidMask = 1u << 1;

// One request of the extension (its four-byte head filled in by xcb) and
// its reply, or none on an error.
std::optional<std::string> x_resource_call(xcb_connection_t* c, std::uint8_t opcode, std::string body) {
  std::string request(4, '\0');
  request += body;
  iovec parts[3] = {};  // xcb writes into the two before the request
  parts[2].iov_base = request.data();
  parts[2].iov_len = request.size();
  const xcb_protocol_request_t info{1, &x_resource, opcode, 0};
  const unsigned sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &info);
  if (sequence == 0) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  void* reply = xcb_wait_for_reply(c, sequence, &error);
  std::free(error);
  if (!reply) return std::nullopt;
  const auto* head = static_cast<const xcb_generic_reply_t*>(reply);
  std::string out(static_cast<const char*>(reply), 32 + std::size_t(head->length) * 4);
  std::free(reply);
  return out;
}

std::uint32_t card32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The process of the client that created window `w`, as the server knows
// it from the client's socket, not from anything the client says; none
// without X-Resource 1.2 or for a client the server cannot tell.
std::optional<std::uint32_t> creator_pid(xcb_connection_t* c, xcb_window_t w) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &x_resource);
  if (!ext || !ext->present) return std::nullopt;
  const auto version = x_resource_call(c, kResQueryVersion, std::string{1, 2, 0, 0});
  if (!version || version->size() < 12) return std::nullopt;
  std::uint16_t major = 0, minor = 0;
  std::memcpy(&major, version->data() + 8, 2);
  std::memcpy(&minor, version->data() + 10, 2);
  if (major < 1 || (major == 1 && minor < 2)) return std::nullopt;
  std::string spec(12, '\0');
  const std::uint32_t fields[3] = {1, w, kResClientPidMask};  // one spec: the window's client, its pid
  std::memcpy(spec.data(), fields, sizeof fields);
  const auto ids = x_resource_call(c, kResQueryClientIds, std::move(spec));
  if (!ids) return std::nullopt;
  std::size_t at = 32;
  for (std::uint32_t i = 0, n = card32(*ids, 8); i < n && at + 12 <= ids->size(); ++i) {
    const std::uint32_t mask = card32(*ids, at + 4), length = card32(*ids, at + 8);
    if (mask == kResClientPidMask && length == 4 && at + 16 <= ids->size()) return card32(*ids, at + 12);
    at += 12 + std::size_t(length);
  }
  return std::nullopt;
}

// The owner of the window when it is the paired Roblox Studio: any program
// can give its window Studio's title, and any client can set _NET_WM_PID on
// any window, so the process is the one the server saw create it (and the
// one the window names, as a toolkit's own window does); and any program can
// be a copy of Studio's executable, so it must be one of `owners` too.
std::optional<StudioProcess> studio_owner(xcb_connection_t* c, const Atoms& a, xcb_window_t w,
                                          std::span<const int> owners, const std::filesystem::path& proc) {
  const auto value = property(c, w, a.net_wm_pid, XCB_ATOM_CARDINAL);
  if (!value || value->size() < 4) return std::nullopt;
  std::uint32_t pid = 0;
  std::memcpy(&pid, value->data(), 4);
  if (pid == 0 || creator_pid(c, w) != pid) return std::nullopt;
  if (std::ranges::find(owners, static_cast<int>(pid)) == owners.end()) return std::nullopt;
  auto owner = studio_process(proc, static_cast<int>(pid));
  if (!owner) return std::nullopt;
  return owner;
}

// The hinted Studio window, else the topmost; a minimised one counts too,
// so that choosing it ends the search with its own message.
std::optional<Found> find_studio_window(xcb_connection_t* c, const Atoms& a, xcb_window_t root,
                                        std::string_view hint, std::span<const int> owners,
                                        const std::filesystem::path& proc) {
  std::optional<Found> first;
  auto stack = children(c, root);
  std::reverse(stack.begin(), stack.end());  // query_tree lists bottom first
  for (xcb_window_t top : stack) {
    const xcb_window_t client = client_of(c, a, top);
    const bool hidden = minimised(c, a, client);
    if (!hidden && !viewable(c, top)) continue;
    const std::string title = title_of(c, a, client);
    if (title.empty() || !title.ends_with(kStudioSuffix)) continue;
    auto owner = studio_owner(c, a, client, owners, proc);
    if (!owner) continue;
    const Found found{client, hidden, title, std::move(*owner)};
    if (!first) first = found;
    if (!hint.empty() && title.find(hint) != std::string::npos) return found;
  }
  return first;
}

// The window's pixels as 32-bit BGRX rows, or none when the server refuses.
std::optional<std::string> window_pixels(xcb_connection_t* c, xcb_window_t w, std::uint32_t width,
                                         std::uint32_t height) {
  auto version = own(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  if (!version) return std::nullopt;
  xcb_composite_redirect_window(c, w, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  auto named = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, w, pixmap));
  std::optional<std::string> out;
  if (!named) {
    xcb_generic_error_t* error = nullptr;
    auto image = own(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, std::uint16_t(width), std::uint16_t(height), ~0U),
        &error));
    if (image && (image->depth == 24 || image->depth == 32) &&
        std::size_t(xcb_get_image_data_length(image.get())) >= std::size_t(width) * height * 4)
      out = std::string(reinterpret_cast<const char*>(xcb_get_image_data(image.get())), std::size_t(width) * height * 4);
    std::free(error);
    xcb_free_pixmap(c, pixmap);
  }
  std::free(named);
  xcb_composite_unredirect_window(c, w, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c);
  return out;
}

// The first line of a small file of /proc, or empty.
std::string first_line(const std::filesystem::path& file) {
  const std::string text = util::read_file(file).value_or("");
  return text.substr(0, text.find('\n'));
}

bool names_studio(std::string_view name) {
  static constexpr std::string_view prefix = "robloxstudio";
  return name.size() >= prefix.size() && util::ascii_iequal(name.substr(0, prefix.size()), prefix);
}

bool is_wine_loader(std::string_view name) {
  for (std::string_view loader : {"wine", "wine64", "wine-preloader", "wine64-preloader"})
    if (name == loader) return true;
  return false;
}

// Whether the kernel's list of the process's mappings holds a Studio
// program file ("RobloxStudio….exe"): under Wine that is how the Windows
// program is loaded, whatever name the process gives itself.
bool maps_studio_program(const std::filesystem::path& maps) {
  std::istringstream in(util::read_file(maps).value_or(""));
  for (std::string line; std::getline(in, line);) {
    // address perms offset dev inode, then the path (which may hold spaces).
    const auto path_at = line.find('/');
    if (path_at == std::string::npos) continue;
    const std::string_view path = std::string_view(line).substr(path_at);
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (names_studio(name) && name.size() > 4 && util::ascii_iequal(name.substr(name.size() - 4), ".exe"))
      return true;
  }
  return false;
}

}  // namespace

std::optional<StudioProcess> studio_process(const std::filesystem::path& proc, int pid) {
  const std::filesystem::path dir = proc / std::to_string(pid);
  // The executable as the kernel started it; the command line and the name
  // are the process's own to write.
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink(dir / "exe", ec).filename().string();
  if (ec || exe.empty()) return std::nullopt;
  if (!names_studio(exe) && !(is_wine_loader(exe) && maps_studio_program(dir / "maps"))) return std::nullopt;
  return StudioProcess{pid, first_line(dir / "comm")};
}

RgbPicture scale_to_rgb(std::string_view bgrx, std::uint32_t w, std::uint32_t h) {
  RgbPicture out;
  out.width = w > kMaxWidth ? kMaxWidth : w;
  out.height = w > kMaxWidth ? std::max<std::uint32_t>(1, std::uint32_t(std::uint64_t(h) * kMaxWidth / w)) : h;
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  const auto* src = reinterpret_cast<const unsigned char*>(bgrx.data());
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint32_t y0 = std::uint32_t(std::uint64_t(y) * h / out.height);
    const std::uint32_t y1 =
        std::min<std::uint32_t>(h, std::max<std::uint32_t>(y0 + 1, std::uint32_t(std::uint64_t(y + 1) * h / out.height)));
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint32_t x0 = std::uint32_t(std::uint64_t(x) * w / out.width);
      const std::uint32_t x1 = std::min<std::uint32_t>(
          w, std::max<std::uint32_t>(x0 + 1, std::uint32_t(std::uint64_t(x + 1) * w / out.width)));
      std::uint64_t r = 0, g = 0, b = 0;
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        const unsigned char* p = src + (std::size_t(sy) * w + x0) * 4;
        for (std::uint32_t sx = x0; sx < x1; ++sx, p += 4) {
          b += p[0];
          g += p[1];
          r += p[2];
        }
      }
      const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
      char* o = out.rgb.data() + (std::size_t(y) * out.width + x) * 3;
      o[0] = char(r / n);
      o[1] = char(g / n);
      o[2] = char(b / n);
    }
  }
  return out;
}

std::expected<std::string, std::string> encode_png(const RgbPicture& picture) {
  struct Sink {
    std::string bytes;
    std::string error;
  } sink;
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, &sink,
      [](png_structp p, png_const_charp message) {
        static_cast<Sink*>(png_get_error_ptr(p))->error = message;
        png_longjmp(p, 1);
      },
      nullptr);
  if (!png) return std::unexpected(std::string("the PNG encoder could not start"));
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::unexpected(sink.error.empty() ? std::string("the PNG encoder failed") : sink.error);
  }
  png_set_write_fn(
      png, &sink,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<Sink*>(png_get_io_ptr(p))->bytes.append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < picture.height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(picture.rgb.data() + std::size_t(y) * picture.width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.bytes);
}

std::expected<StudioPicture, std::string> capture_studio_window(const std::optional<std::string>& title_hint,
                                                                std::span<const int> owners,
                                                                const std::optional<std::string>& display,
                                                                const std::filesystem::path& proc) {
  Connection conn;
  conn.c = xcb_connect(display ? display->c_str() : nullptr, &conn.screen);
  // No display at all: nothing can show Studio here.
  if (xcb_connection_has_error(conn.c)) return std::unexpected(std::string(kNotOpen));
  auto it = xcb_setup_roots_iterator(xcb_get_setup(conn.c));
  for (int i = 0; i < conn.screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::unexpected(std::string(kNotOpen));
  const Atoms atoms(conn.c);

  const auto found = find_studio_window(conn.c, atoms, it.data->root, title_hint.value_or(""), owners, proc);
  if (!found) return std::unexpected(std::string(kNotOpen));
  if (found->minimised) return std::unexpected(std::string(kMinimised));
  auto geometry = own(xcb_get_geometry_reply(conn.c, xcb_get_geometry(conn.c, found->window), nullptr));
  if (!geometry) return std::unexpected(std::string(kNoSize));
  const std::uint32_t w = std::max<std::uint32_t>(1, geometry->width);
  const std::uint32_t h = std::max<std::uint32_t>(1, geometry->height);

  auto pixels = window_pixels(conn.c, found->window, w, h);
  if (!pixels) return std::unexpected(std::string(kRefused));
  auto png = encode_png(scale_to_rgb(*pixels, w, h));
  if (!png) return std::unexpected(std::move(png).error());
  return StudioPicture{std::move(*png), found->title, found->owner};
}

}  // namespace zelvador::platform
