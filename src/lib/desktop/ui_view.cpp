/*
 * Builds the UI's web view on a web context of its own, with website data under the data
 * directory, the UI scheme answered from embedded files, the message handler registered with
 * replies, and restrictive settings. Signal handlers keep navigation on UI addresses, allow the
 * context menu only over editable fields, and reload the start page after a crash. With automation
 * on, each automation session is handed this same view.
 */
#include "lib/desktop/ui_view.h"

#include <libsoup/soup.h>

#include "lib/desktop/embedded_files.h"
#include "lib/desktop/page_protocol.h"
#include "platform/glib_ptr.h"

namespace ostrel::lib::desktop {
namespace {

using platform::GObjectPtr;

// Answers each request under the UI scheme from memory. An unknown path finishes with a not-found
// error that names the URI. A known one streams the file's bytes with its content type, the
// content security policy and no-store caching.
void serve_ui_file(WebKitURISchemeRequest* request, gpointer) noexcept {
  auto file = find_ui_file(webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s",
                                webkit_uri_scheme_request_get_uri(request));
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = g_bytes_get_size(file->bytes.get());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(file->bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), file->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Only the UI's own pages: anything else (a link, a script) is not opened.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) noexcept {
  // FALSE leaves response decisions to the default handling; navigation and new-window decisions
  // are settled here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation to a UI address is used; new-window requests and all other addresses are
  // ignored, and TRUE marks the decision as taken.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      is_ui_address(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Copy and paste in fields; no "Back" or "Reload" anywhere.
gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                      gpointer) noexcept {
  // TRUE suppresses the menu; FALSE lets the default menu show over editable content.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

// A crashed web process would leave an empty window: load the UI again.
void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer) noexcept {
  // A termination requested through the API is deliberate, so nothing is reloaded.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  webkit_web_view_load_uri(view, kStartPage);
}

WebKitWebView* give_view_to_automation(WebKitAutomationSession*, gpointer view) noexcept {
  return WEBKIT_WEB_VIEW(view);
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                        gpointer view) noexcept {
  // The session gets a name, and every view it asks for is this one view, so the driver works the
  // window the user sees rather than a new one.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Ostrel");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(give_view_to_automation), view);
}

}  // namespace

WebKitWebView* create_ui_view(const UiViewOptions& options) {
  const std::string storage = options.data_dir + "/webview";
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", (storage + "/cache").c_str(),
      nullptr));
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(data.get()));
  // Nothing comes from the network, so nothing is worth keeping in memory twice.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_set_spell_checking_enabled(context.get(), FALSE);
  // Registered on the context before the view is built and loads the start page, so that first
  // load is already served by serve_ui_file.
  webkit_web_context_register_uri_scheme(context.get(), kUiScheme, serve_ui_file, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kUiScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kUiScheme);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // Registered with replies, so each posted message can be answered as the result of that very
  // message.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         kMessageHandler, nullptr);

  GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-back-forward-navigation-gestures", FALSE,
      "enable-page-cache", FALSE, "enable-webgl", FALSE, "enable-media", FALSE, "enable-webaudio",
      FALSE, "javascript-can-open-windows-automatically", FALSE,
      // Without compositing the web process needs 70 MB less; the UI has no animation
      // that would miss it.
      "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));

  // The GObjectPtrs drop their references on return; the view holds the context, content manager
  // and settings it is given, and the caller receives the view's floating reference.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager", content.get(),
      "settings", settings.get(), "is-controlled-by-automation", options.automation, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(web_process_terminated), nullptr);
  // Automation stays off unless it is requested; the view is passed as the handler's data so each
  // session can return it.
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context.get(), TRUE);
    g_signal_connect(context.get(), "automation-started", G_CALLBACK(automation_started), view);
  }
  webkit_web_view_load_uri(view, kStartPage);
  return view;
}

}  // namespace ostrel::lib::desktop
