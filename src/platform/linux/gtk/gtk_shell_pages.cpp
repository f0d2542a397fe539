// The GTK shell's pages: the velto:// scheme that serves the embedded front
// end, the navigation rules of every view, and the page bridge's native end
// (page messages in, replies and events out).
#include <cstdio>
#include <memory>

#include "base/log_line.hpp"
#include "platform/linux/gtk/gtk_shell_internal.hpp"

namespace velto::linux_shell {
namespace {

// A prefix match alone is not enough: the character after the origin must end it. For an origin
// ending in "app", "app/x" and "app?q" pass but "apple" does not. The size test comes first, so
// the index stays inside the string.
bool same_origin(std::string_view url, std::string_view origin) {
  return url.starts_with(origin) && (url.size() == origin.size() || url[origin.size()] == '/' ||
                                     url[origin.size()] == '?' || url[origin.size()] == '#');
}

// --- page messages -----------------------------------------------------------

// The page's pending promise. The shell answers it exactly once, from any
// thread; the value goes to the page on the main thread, and the references
// are dropped there.
struct ScriptReply {
  // Not owned, and used as late as the destructor: the Impl has to outlive each reply that is
  // still held.
  GtkShell::Impl* impl;
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  // The lambda gets copies of the two pointers, not this object, whose lifetime ends here whether
  // on_main runs the lambda now or later.
  ~ScriptReply() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    impl->on_main([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

// Takes its own references to the reply and the context, as both are only lent to the signal
// handler while the answer may come after it has returned. The callback and the job it posts share
// one ScriptReply, so the references last until the later of them is gone.
CommandReply reply_to_page(GtkShell::Impl* impl, WebKitScriptMessageReply* reply, JSCContext* context) {
  auto script = std::shared_ptr<ScriptReply>(
      new ScriptReply{impl, webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))});
  return [script](std::expected<Json, std::string> result) {
    // A failure also travels as an ordinary JSON value, so the page tells success from failure by
    // the content of the reply.
    Json value = result ? reply_ok(std::move(*result)) : reply_err(result.error());
    script->impl->on_main([script, value = std::move(value)] {
      const std::string text = safe_dump(value);
      JSCValue* js = jsc_value_new_from_json(script->context, text.c_str());
      webkit_script_message_reply_return_value(script->reply, js);
      g_object_unref(js);
    });
  };
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  GtkShell::Impl* impl = entry->shell;
  // Made before the checks, so that a refused or malformed message also settles the page's promise
  // instead of leaving it pending.
  CommandReply answer = reply_to_page(impl, reply, jsc_value_get_context(value));
  const char* uri = webkit_web_view_get_uri(entry->view);
  // Judged by the address of the view's current document, which is null while nothing is loaded;
  // that counts as foreign.
  if (!uri || !impl->is_own_url(uri)) {
    answer(std::unexpected("Commands are answered only for the program's own pages"));
    return TRUE;
  }
  // Null when the value has no JSON form, such as undefined; the parser then gets an empty string.
  char* json = jsc_value_to_json(value, 0);
  auto call = parse_page_message(json ? json : "");
  g_free(json);
  if (!call) {
    answer(std::unexpected(call.error()));
    return TRUE;
  }
  impl->handle_call(*entry, *call, std::move(answer));
  return TRUE;
}

// --- navigation --------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // Response decisions are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  // Only a navigation inside a view may go to an own page. A request for a new window is refused
  // even for an own address and handed to open_external like a foreign one; a missing address
  // becomes an empty string and takes the same way.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && entry->shell->is_own_url(url)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  std::fprintf(stderr, "[shell] Refused navigation of %s to %s\n", entry->label.c_str(), address_for_log(url).c_str());
  entry->shell->open_external(url);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // From here until the next commit evaluate() queues scripts, so an event sent during a reload
  // reaches the new document and not the one being replaced.
  if (event == WEBKIT_LOAD_STARTED) entry->committed = false;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  entry->committed = true;
  // Removing the timeout keeps first_show from showing the window a second time, perhaps after it
  // was hidden again.
  if (entry->show_source) {  // a first show waiting for the document
    g_source_remove(entry->show_source);
    entry->show_source = 0;
    entry->shell->show(*entry);
  }
  // The queue is emptied before it is run, in the order the scripts came. committed is already
  // true at this point; otherwise evaluate() would put each script back into the queue.
  auto pending = std::move(entry->pending);
  entry->pending.clear();
  for (const auto& script : pending) entry->shell->evaluate(*entry, script);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  // A cancelled load and one stopped by a policy decision, as on_decide_policy does with foreign
  // addresses, are normal events and are not logged. FALSE leaves the rest to WebKit's own
  // handling.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  std::fprintf(stderr, "[shell] Window %s failed to load %s: %s\n", entry->label.c_str(),
               address_for_log(uri ? uri : "").c_str(), error ? error->message : "unknown error");
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  std::fprintf(stderr, "[shell] The web process of %s ended (%s); reloading the page\n", entry->label.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crashed");
  // The reload starts a new load, so on_load_changed clears committed and events wait for the
  // fresh document.
  webkit_web_view_reload(view);
}

}  // namespace

// --- page scheme -----------------------------------------------------------------

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = serve_asset(impl->options.assets, path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Read before the body is moved from, since the response needs the length afterwards.
  const gsize size = asset->body.size();
  // The bytes point straight into this heap string, without a copy. The free function deletes it
  // when the last reference to the bytes goes, which can be well after this function has returned.
  auto* body = new std::string(std::move(asset->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only the local references; the request keeps the response, and through it the
  // stream and the bytes, for as long as WebKit reads them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Has to run before the view is built, because the content manager is passed to the view at
// construction. The handler keeps the address of the entry, so the entry must not move in memory;
// on_destroy disconnects it.
void add_page_bridge(WindowEntry& entry) {
  entry.content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(bootstrap_script(entry.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(entry.content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive without a receiver.
  g_signal_connect(entry.content, "script-message-with-reply-received::velto", G_CALLBACK(on_script_message), &entry);
  webkit_user_content_manager_register_script_message_handler_with_reply(entry.content, "velto", nullptr);
}

// Called once the view exists and before its first load, so that the first commit is seen; without
// it the queued scripts would stay queued.
void connect_navigation(WindowEntry& entry) {
  g_signal_connect(entry.view, "decide-policy", G_CALLBACK(on_decide_policy), &entry);
  g_signal_connect(entry.view, "load-changed", G_CALLBACK(on_load_changed), &entry);
  g_signal_connect(entry.view, "load-failed", G_CALLBACK(on_load_failed), &entry);
  g_signal_connect(entry.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &entry);
}

std::string GtkShell::Impl::page_url(const std::string& page) const {
  // "index.html" and "/index.html" give the same address, and an empty page gives the root. The
  // slash also makes the result pass same_origin.
  return page_origin + (page.starts_with("/") ? page : "/" + page);
}

bool GtkShell::Impl::is_own_url(std::string_view url) const { return same_origin(url, page_origin); }

void GtkShell::Impl::open_external(const std::string& url) {
  if (auto opened = owner->open_url(url); !opened)
    std::fprintf(stderr, "[shell] Not opened in the browser: %s\n", opened.error().c_str());
}

// --- events to the pages ------------------------------------------------------------

void GtkShell::Impl::evaluate(WindowEntry& entry, const std::string& script) {
  if (!entry.committed) {
    entry.pending.push_back(script);
    return;
  }
  // With no callback given, the script's result and its errors are dropped.
  webkit_web_view_evaluate_javascript(entry.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::Impl::broadcast(const std::string& event, const Json& payload) {
  // Built once and used for all windows; evaluate() then decides for each whether it runs now or
  // waits.
  const std::string script = dispatch_script(event, payload);
  for (auto& [label, entry] : windows) evaluate(*entry, script);
}

void GtkShell::emit_to_pages_impl(const std::string& event, const Json& payload) {
  // The pages the start left until the tray is shown get the event too (it
  // waits in their queue until their document exists).
  impl_->on_main([impl = impl_.get(), event, payload] {
    // Must come before the broadcast, which reaches only windows already in the map: those the
    // deferred jobs create would miss the event. The event and payload are captured by value
    // because the job may outlive the caller's arguments.
    impl->run_after_tray_jobs();
    impl->broadcast(event, payload);
  });
}

}  // namespace velto::linux_shell
