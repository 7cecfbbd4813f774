// The window "main" on GTK 3 with WebKitGTK 4.1, built as a module of its
// own so that starts without a window never load WebKitGTK.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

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
    gtk_widget_show_all(GTK_WIDGET(window_));
  }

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
};

}  // namespace

}  // namespace quorvane

// The module's one entry point (see window_loader.cpp): the window, or null
// when GTK cannot reach a display.
extern "C" __attribute__((visibility("default"))) quorvane::MainWindow* quorvane_create_main_window() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return new quorvane::GtkMainWindow();
}
