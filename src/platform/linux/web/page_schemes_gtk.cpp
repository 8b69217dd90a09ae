#include "platform/linux/web/page_schemes_gtk.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "orvane/build_config.h"
#include "platform/linux/gtk/gobject.h"
#include "platform/linux/web/window_host_gtk.h"

namespace orv::gtk {
namespace {

// What a profile holds for each registered scheme until it is finalized.
struct Handle {
  std::weak_ptr<const void> alive;
  PageSchemes* schemes;
};

void free_handle(gpointer handle) { delete static_cast<Handle*>(handle); }

void finish(WebKitURISchemeRequest* request, guint status, const std::string& body, const char* content_type,
            const std::string& allow_origin) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Every caller may read its own answer, refusals included; the grants, not
  // CORS, decide what runs.
  if (!allow_origin.empty()) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  const GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[16384];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

}  // namespace

PageSchemes::PageSchemes(const WebProfiles& profiles, Dispatcher& dispatcher, const AssetTable& assets)
    : dispatcher_(dispatcher), assets_(assets) {
  webkit_web_context_register_uri_scheme(profiles.local(), "orvaneos", on_asset_request, new_handle(), free_handle);
  // Each profile needs its own registrations; the browsing view's private
  // profile gets the bridge only, never the local pages. It is made when the
  // browsing view first opens; its requests, too, are refused once this
  // object is gone.
  register_ipc(profiles.local(), new_handle());
  profiles.when_browsing_made([alive = lifetime_.handle(), self = this](WebKitWebContext* context) {
    register_ipc(context, new Handle{alive, self});
  });
  WebKitSecurityManager* local_security = webkit_web_context_get_security_manager(profiles.local());
  webkit_security_manager_register_uri_scheme_as_secure(local_security, "orvaneos");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(local_security, "orvaneos");
  // A local page calls with the local origin from whatever window holds it,
  // so only the shell may put one there: as a local scheme, a document of any
  // other scheme can neither frame a local page nor navigate to one. The
  // shell's own loads (a window opening on its page) are not affected. (The
  // browsing view's profile serves no local pages; its policy refuses and
  // logs the scheme.)
  webkit_security_manager_register_uri_scheme_as_local(local_security, "orvaneos");
}

void PageSchemes::register_ipc(WebKitWebContext* context, gpointer handle) {
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, handle, free_handle);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
}

gpointer PageSchemes::new_handle() { return new Handle{lifetime_.handle(), this}; }

void PageSchemes::on_ipc_request(WebKitURISchemeRequest* request, gpointer handle) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string label = view ? window_label(view) : "";
  const char* path = webkit_uri_scheme_request_get_path(request);
  GCharPtr name_raw(g_uri_unescape_string(path && *path == '/' ? path + 1 : (path ? path : ""), nullptr));
  const std::string name = name_raw ? name_raw.get() : "";
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);

  if (build::kTestHooks && name == "__echo") {
    // The bare engine round trip, without dispatch: the benchmarks' baseline.
    finish(request, 200, "null", "application/json", origin_header ? origin_header : "");
    return;
  }
  Caller caller{label, origin_header ? origin_header : ""};
  // Only a page's own fetch() sends POST with its Origin. Images, no-cors
  // requests and navigations carry no origin and are refused before anything runs.
  if (!method || std::string_view(method) != "POST") caller.origin.clear();

  const std::string body = read_body(request);

  const std::string allow_origin = origin_header ? origin_header : "";
  const auto* target = static_cast<const Handle*>(handle);
  if (target->alive.expired()) {
    finish(request, 500, "the shell is not ready", "text/plain; charset=utf-8", allow_origin);
    return;
  }
  // The answer holds the request, never this object: a command answers after
  // the shell has moved on. The worker that ran the command may drop its copy
  // of the answer last, so the request is let go of on the UI thread.
  std::shared_ptr<WebKitURISchemeRequest> held(ref(request).release(), GObjectUnrefOnUiThread{});
  target->schemes->dispatcher_.dispatch_body(
      caller, name, body, [keep = held, allow_origin](const CommandResult& result) {
        if (result.ok()) {
          finish(keep.get(), 200, result.value().dump(-1, ' ', false, Json::error_handler_t::replace),
                 "application/json", allow_origin);
        } else {
          finish(keep.get(), 400, result.error(), "text/plain; charset=utf-8", allow_origin);
        }
      });
}

void PageSchemes::on_asset_request(WebKitURISchemeRequest* request, gpointer handle) {
  const auto* target = static_cast<const Handle*>(handle);
  if (target->alive.expired()) {
    finish_error(request, G_IO_ERROR_CLOSED, "the shell has shut down");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = target->schemes->assets_.serve(path && *path ? path : "/");
  if (!asset) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, asset.error());
    return;
  }
  // The engine keeps each local document an origin of its own, as it does
  // file: pages, so a page's module scripts, always fetched with CORS, load
  // only when the local origin is allowed to read them; no other origin is.
  finish(request, 200, asset->bytes, asset->mime.c_str(), std::string(kLocalOrigin));
}

}  // namespace orv::gtk
