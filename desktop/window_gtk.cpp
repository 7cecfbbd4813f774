// The window "main" on GTK 3 with WebKitGTK 4.1, built as a module of its
// own so that starts without a window never load WebKitGTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "window.hpp"

namespace quorvane {

namespace {

class GtkMainWindow final : public MainWindow {
 public:
  GtkMainWindow() {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, "Quorvane");
    gtk_window_set_default_size(window_, 1440, 900);
    GdkGeometry min{};
    min.min_width = 1080;
    min.min_height = 680;
    gtk_window_set_geometry_hints(window_, nullptr, &min, GDK_HINT_MIN_SIZE);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    // Before the view's own handlers, which would take the drop as a page to open.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
    gtk_widget_show_all(GTK_WIDGET(window_));
  }

  ~GtkMainWindow() override { forget_drag(); }

  void load(const std::string& url) override { webkit_web_view_load_uri(view_, url.c_str()); }

  void bring_forward() override {
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* w = static_cast<GtkMainWindow*>(self);
          if (w->window_ == nullptr) return G_SOURCE_REMOVE;
          gtk_window_deiconify(w->window_);
          gtk_widget_show(GTK_WIDGET(w->window_));
          gtk_window_present(w->window_);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void close() override {
    g_idle_add(
        [](gpointer self) -> gboolean {
          auto* w = static_cast<GtkMainWindow*>(self);
          if (w->window_ != nullptr) gtk_window_close(w->window_);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void run(std::function<void()> on_close) override {
    on_close_ = std::move(on_close);
    gtk_main();
  }

  void plugin(std::string_view name, const Json& args, ReplyFn reply) override {
    struct Call {
      GtkMainWindow* self;
      std::string name;
      Json args;
      ReplyFn reply;
    };
    // GTK is touched only on its own thread.
    g_idle_add(
        [](gpointer p) -> gboolean {
          std::unique_ptr<Call> c(static_cast<Call*>(p));
          c->reply(c->self->run_plugin(c->name, c->args));
          return G_SOURCE_REMOVE;
        },
        new Call{this, std::string(name), args, std::move(reply)});
  }

  void on_files_dropped(FilesDropped handler) override { files_dropped_ = std::move(handler); }

 private:
  Answer run_plugin(const std::string& name, const Json& args) {
    if (window_ == nullptr) return Answer::refused("the window is closed");
    if (name == "plugin:webview|set_webview_zoom") {
      webkit_web_view_set_zoom_level(view_, args.value("value", 1.0));
      return Answer::of(nullptr);
    }
    if (name == "plugin:window|request_user_attention") {
      gtk_window_set_urgency_hint(window_, !args.value("value", Json()).is_null());
      return Answer::of(nullptr);
    }
    if (name == "plugin:window|title") return Answer::of(gtk_window_get_title(window_));
    if (name == "plugin:window|is_focused") return Answer::of(bool(gtk_window_is_active(window_)));
    if (name == "plugin:window|is_maximized") return Answer::of(bool(gtk_window_is_maximized(window_)));
    if (name == "plugin:window|internal_toggle_maximize") {
      if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
      else gtk_window_maximize(window_);
      return Answer::of(nullptr);
    }
    if (name == "plugin:dialog|message") return message_dialog(args);
    if (name == "plugin:dialog|open") return open_dialog(args);
    if (name == "plugin:dialog|save") return save_dialog(args);
    return Answer::refused(name + " is not available on this platform");
  }

  Answer message_dialog(const Json& args) {
    const std::string kind = args.value("kind", "info");
    const GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                                : kind == "error" ? GTK_MESSAGE_ERROR
                                                  : GTK_MESSAGE_INFO;
    const std::string text = args.value("message", "");
    GtkWidget* d = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    if (args.contains("title") && args["title"].is_string())
      gtk_window_set_title(GTK_WINDOW(d), args["title"].get<std::string>().c_str());
    const bool ask = args.contains("cancelButtonLabel") || args.value("buttons", Json()).is_object();
    const std::string ok = args.value("okButtonLabel", "OK");
    if (ask) gtk_dialog_add_button(GTK_DIALOG(d), args.value("cancelButtonLabel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), ok.c_str(), GTK_RESPONSE_OK);
    const int r = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    if (!ask) return Answer::of("Ok");
    return Answer::of(r == GTK_RESPONSE_OK ? "Ok" : "Cancel");
  }

  Answer open_dialog(const Json& args) {
    const Json& opts = args.contains("options") ? args["options"] : args;
    const bool directory = opts.value("directory", false);
    GtkWidget* d = gtk_file_chooser_dialog_new(
        opts.value("title", directory ? "Choose a folder" : "Open").c_str(), window_,
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "Cancel",
        GTK_RESPONSE_CANCEL, "Open", GTK_RESPONSE_ACCEPT, nullptr);
    Answer a = Answer::of(nullptr);
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      if (path) {
        a = Answer::of(std::string(path));
        g_free(path);
      }
    }
    gtk_widget_destroy(d);
    return a;
  }

  // The path the user chose to write, or null; the chooser asks before it
  // names an existing file.
  Answer save_dialog(const Json& args) {
    const Json& opts = args.contains("options") ? args["options"] : args;
    GtkWidget* d = gtk_file_chooser_dialog_new(opts.value("title", "Save").c_str(), window_,
                                               GTK_FILE_CHOOSER_ACTION_SAVE, "Cancel", GTK_RESPONSE_CANCEL, "Save",
                                               GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
    if (opts.contains("defaultPath") && opts["defaultPath"].is_string())
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), opts["defaultPath"].get<std::string>().c_str());
    for (const auto& f : opts.value("filters", Json::array())) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", "").c_str());
      for (const auto& ext : f.value("extensions", Json::array()))
        if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), filter);
    }
    Answer a = Answer::of(nullptr);
    if (gtk_dialog_run(GTK_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
      if (path) {
        a = Answer::of(std::string(path));
        g_free(path);
      }
    }
    gtk_widget_destroy(d);
    return a;
  }

  // A drag from another program that offers a URI list is looked at first:
  // its list is asked for at once, and when it names local files the drag is
  // ours (its paths go to the page at the drop); otherwise the view gets it
  // from its next motion on, as if it had just come in.
  enum class DragKind { asking, files, other };

  static GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

  static bool offers_uri_list(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next)
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list()) return true;
    return false;
  }

  // The local files of a URI list, in order; other URIs are left out.
  static std::vector<std::string> local_paths(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (uris == nullptr) return paths;
    for (gchar** u = uris; *u != nullptr; ++u) {
      gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
      if (path != nullptr) paths.emplace_back(path);
      g_free(path);
    }
    g_strfreev(uris);
    return paths;
  }

  bool is_ours(GdkDragContext* context) const { return context == drag_ && drag_kind_ != DragKind::other; }

  void forget_drag() {
    if (drag_ != nullptr) g_object_unref(drag_);
    drag_ = nullptr;
    drag_paths_.clear();
    dropped_ = false;
  }

  // The page's CSS pixels are the view's divided by its zoom.
  void hand_over(double x, double y) {
    const double zoom = webkit_web_view_get_zoom_level(view_);
    auto paths = std::move(drag_paths_);
    forget_drag();
    if (files_dropped_ && !paths.empty()) files_dropped_(std::move(paths), x / zoom, y / zoom);
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer self) {
    auto* w = static_cast<GtkMainWindow*>(self);
    if (gtk_drag_get_source_widget(context) != nullptr || !offers_uri_list(context)) return FALSE;
    if (context != w->drag_) {
      w->forget_drag();
      // Held, so that a later drag cannot come at the same address.
      w->drag_ = GDK_DRAG_CONTEXT(g_object_ref(context));
      w->drag_kind_ = DragKind::asking;
      gtk_drag_get_data(widget, context, uri_list(), time);
    }
    if (w->drag_kind_ == DragKind::other) return FALSE;
    gdk_drag_status(context, w->drag_kind_ == DragKind::files ? GDK_ACTION_COPY : GdkDragAction(0), time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
    // The view never saw this drag; a drop comes after a leave too, so the drag is kept.
    if (static_cast<GtkMainWindow*>(self)->is_ours(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
    auto* w = static_cast<GtkMainWindow*>(self);
    if (!w->is_ours(context)) return FALSE;
    if (w->drag_kind_ == DragKind::asking) {
      // Dropped before the list came: it is handed over when it does.
      w->dropped_ = true;
      w->drop_x_ = x;
      w->drop_y_ = y;
      w->drop_time_ = time;
      return TRUE;
    }
    gtk_drag_finish(context, TRUE, FALSE, time);
    w->hand_over(x, y);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint, gpointer self) {
    auto* w = static_cast<GtkMainWindow*>(self);
    if (context != w->drag_ || w->drag_kind_ != DragKind::asking) return;  // the view's own request
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    w->drag_paths_ = local_paths(data);
    w->drag_kind_ = w->drag_paths_.empty() ? DragKind::other : DragKind::files;
    if (!w->dropped_) return;
    gtk_drag_finish(context, w->drag_kind_ == DragKind::files, FALSE, w->drop_time_);
    if (w->drag_kind_ == DragKind::files) w->hand_over(w->drop_x_, w->drop_y_);
    else w->forget_drag();
  }

  // The user has come to the window: an attention request is answered.
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<GtkMainWindow*>(self);
    if (w->on_close_) w->on_close_();
    return FALSE;  // the window goes on closing
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    static_cast<GtkMainWindow*>(self)->window_ = nullptr;
    gtk_main_quit();
  }

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void()> on_close_;
  FilesDropped files_dropped_;
  GdkDragContext* drag_ = nullptr;  // the outside drag looked at last, held
  DragKind drag_kind_ = DragKind::other;
  std::vector<std::string> drag_paths_;
  bool dropped_ = false;  // dropped while its list was still asked for
  gint drop_x_ = 0, drop_y_ = 0;
  guint drop_time_ = 0;
};

}  // namespace

}  // namespace quorvane

// The module's one entry point (see window_loader.cpp): the window, or null
// when GTK cannot reach a display.
extern "C" __attribute__((visibility("default"))) quorvane::MainWindow* quorvane_create_main_window() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return new quorvane::GtkMainWindow();
}
