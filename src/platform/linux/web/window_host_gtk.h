// GTK windows holding WebKit web views, one per label of the window table.
// The host makes, shows, hides, focuses and closes windows; what runs in their
// views is attached by others: the view observers given to it (the page
// bridge, script dialogs) for every view, and the browsing view's policy for
// the row of that kind.
//
// UI thread only, unless a function says otherwise.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/close_routing.h"
#include "core/executor.h"
#include "lib/window_host.h"
#include "lib/window_table.h"
#include "platform/linux/gtk/lifetime.h"
#include "platform/linux/web/web_profiles_gtk.h"

namespace orv::gtk {

class BrowsingView;

// Told about every web view the host makes. UI thread.
class ViewObserver {
 public:
  virtual ~ViewObserver() = default;
  // A view of a window of `row` exists and has loaded nothing yet: user
  // scripts added now run in its first document.
  virtual void view_created(const WindowRow& row, WebKitWebView* view) = 0;
  // The view's window is about to be destroyed.
  virtual void view_closing(const WindowRow& row, WebKitWebView* view) = 0;
};

// The label of the window holding `view`; "" for a view the host did not make.
std::string window_label(WebKitWebView* view);

// Scheme, host and port of the view's current document: what the engine would
// send as its Origin ("null" for an opaque one, "" for no document).
std::string document_origin(WebKitWebView* view);

struct WindowHostSettings {
  std::string operator_url;
  std::string icon_png;  // bytes of the window icon
};

class GtkWindowHost : public WindowHost {
 public:
  // `observers` are told about every view in the order given; they and
  // `browsing` must outlive the host.
  GtkWindowHost(WindowHostSettings settings, const WebProfiles& profiles, BrowsingView& browsing,
                std::vector<ViewObserver*> observers, UiExecutor& ui);
  ~GtkWindowHost() override;
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;

  // Set up once at start-up, before any window exists.
  CloseRouting& close_routing() { return routing_; }

  // Creates the operator app's window on the operator web app.
  void create_operator_app();

  // WindowHost
  bool exists(std::string_view label) const override;
  void open_local(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void focus(std::string_view label) override;
  void unminimize(std::string_view label) override;
  bool is_visible(std::string_view label) const override;
  bool is_focused(std::string_view label) const override;
  bool is_fullscreen(std::string_view label) const override;
  void set_fullscreen(std::string_view label, bool on) override;
  void request_close(std::string_view label) override;
  Status eval(std::string_view label, std::string_view script) override;
  Status navigate(std::string_view label, std::string_view url) override;
  Status create_browser_view(BrowserViewSetup browser_view) override;

  // For the automation channel and the shortcuts.
  std::vector<std::string> labels() const;
  WebKitWebView* view(std::string_view label) const;
  GtkWindow* gtk_window(std::string_view label) const;
  bool is_minimized(std::string_view label) const;

 private:
  struct Window;
  Window* find(std::string_view label) const;
  // Makes the window of `row` and loads `uri` in it; nullptr when it exists.
  Window* create(const WindowRow& row, const std::string& uri);
  void destroy(std::string_view label);
  // Tells the view's observers, and the browsing view's policy, that it goes,
  // and disconnects the host's own handlers; the window is not destroyed yet.
  void detach(Window& w);

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  WindowHostSettings settings_;
  const WebProfiles& profiles_;
  BrowsingView& browsing_;
  std::vector<ViewObserver*> observers_;
  UiExecutor& ui_;
  CloseRouting routing_{*this};
  GdkPixbuf* icon_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  Lifetime lifetime_;
};

}  // namespace orv::gtk
