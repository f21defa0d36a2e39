#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "page/application_context.h"
#include "page/first_state.h"
#include "page/legal_assets.h"
#include "records/json/record.h"
#include "shell/gtk_shell.h"
#include "util/data_root.h"
#include "util/files.h"
#include "workspace/deep_freeze_state.h"

// The web view: its storage, the page and asset schemes it serves from the
// program itself, the navigation policy that keeps it on them, and its
// settings.
namespace ormalux::gtk {

namespace fs = std::filesystem;

namespace {

// The legal documents open in WebKit's own PDF viewer, which ignores the
// viewer options of a PDF address (#toolbar=0) and offers tools that draw and
// write on the document. A document the program shows is read-only: those
// tools are hidden in that viewer's frames, and only there.
constexpr const char* kPdfViewerPattern = "webkit-pdfjs-viewer://pdfjs/*";
constexpr const char* kPdfViewerReadOnly =
    "#editorModeButtons, #editorModeSeparator, .editorParamsToolbar, #editorUndoBar { display: none !important; }";

// That viewer sends its frame no load event the page hears, so the viewer
// tells the page itself, once the document's first text is on screen: a
// message to the top frame holding the start of that text. A key pressed in
// the viewer never reaches the page either: Escape is told the same way, so
// the page's dialog closes from inside the document too.
std::string pdf_viewer_script() {
    return R"js((() => {
  const page = ")js" +
           std::string(page::kPageOrigin) + R"js(";
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" || e.code === "Escape") window.top.postMessage({ frameKey: "Escape" }, page);
  }, true);
  const tell = () => {
    const text = document.querySelector(".textLayer")?.textContent.trim();
    if (!text) return false;
    window.top.postMessage({ documentShown: text.slice(0, 200) }, page);
    return true;
  };
  if (tell()) return;
  const watch = new MutationObserver(() => tell() && watch.disconnect());
  watch.observe(document.documentElement, { childList: true, subtree: true, characterData: true });
})();)js";
}

}  // namespace

struct GtkShell::ViewSignals {
    static void page_scheme(WebKitURISchemeRequest* request, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        auto file = page::find_page_file(shell->context_->assets, webkit_uri_scheme_request_get_path(request));
        if (!file) {
            GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        // The document carries the saved state for its first screen; a state
        // that cannot be read leaves that screen to the page's script.
        if (file->key == "/index.html")
            if (auto state = workspace::load_deep_freeze_state(*shell))
                file->body = page::with_first_state(std::move(file->body), json::write_compact(*state));
        gsize size = file->body.size();
        GBytes* bytes = g_bytes_new(file->body.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                         std::string(file->content_type).c_str());
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    static void asset_scheme(WebKitURISchemeRequest* request, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // The path as it stands in the address, still percent-encoded.
        std::string_view uri = webkit_uri_scheme_request_get_uri(request);
        std::string_view path;
        if (size_t scheme_end = uri.find("://"); scheme_end != std::string_view::npos) {
            std::string_view rest = uri.substr(scheme_end + 3);
            size_t slash = rest.find('/');
            path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
            path = path.substr(0, path.find_first_of("?#"));
        }
        std::optional<std::string_view> range;
        if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
            if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
        }
        page::AssetResponse answer = page::serve_legal_asset(shell->resource_dir_, path, range);

        gsize size = answer.body.size();
        GBytes* bytes = g_bytes_new(answer.body.data(), size);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_status(response, answer.status, nullptr);
        if (!answer.content_type.empty())
            webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(page::kPageOrigin).c_str());
        soup_message_headers_append(headers, "Accept-Ranges", "bytes");
        if (answer.content_range) soup_message_headers_append(headers, "Content-Range", answer.content_range->c_str());
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
    }

    // Only our page and its asset frames: every other address is refused.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        std::string_view u = uri ? uri : "";
        bool ours = page::is_page_address(u) || u.substr(0, page::kAssetScheme.size() + 3) == "asset://";
        if (!ours) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        webkit_policy_decision_use(decision);
        return TRUE;
    }

    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
};

// The web view's storage (the page's local storage among it) and its cache,
// in the program's own data and cache folders. The folder an earlier version
// let WebKit pick, named after the program, moves once into its place.
WebKitWebsiteDataManager* GtkShell::website_data() const {
    fs::path data = data_dir_ / "webview";
    std::error_code ec;
    if (const char* home = g_get_user_data_dir(); home && !fs::exists(data, ec)) {
        fs::path earlier = fs::path(home) / "ormalux";
        if (fs::is_directory(earlier, ec)) {
            create_private_directories(data_dir_, ec);
            if (!ec) fs::rename(earlier, data, ec);
        }
    }
    auto cache = resolve_cache_root();
    std::string cache_dir = cache ? (*cache / "webview").string() : (data / "cache").string();
    return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
}

void GtkShell::build_view() {
    WebKitWebsiteDataManager* storage = website_data();
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(storage);
    g_object_unref(storage);
    // One page that never navigates: keep no page cache and no resource cache
    // for back and forward.
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web, std::string(page::kPageScheme).c_str(), &ViewSignals::page_scheme, this,
                                           nullptr);
    webkit_web_context_register_uri_scheme(web, std::string(page::kAssetScheme).c_str(), &ViewSignals::asset_scheme,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    for (std::string_view scheme : {page::kPageScheme, page::kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_invoke_channel(content);
    const char* pdf_viewer[] = {kPdfViewerPattern, nullptr};
    WebKitUserStyleSheet* read_only = webkit_user_style_sheet_new(
        kPdfViewerReadOnly, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, pdf_viewer, nullptr);
    webkit_user_content_manager_add_style_sheet(content, read_only);
    webkit_user_style_sheet_unref(read_only);
    WebKitUserScript* viewer =
        webkit_user_script_new(pdf_viewer_script().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, pdf_viewer, nullptr);
    webkit_user_content_manager_add_script(content, viewer);
    webkit_user_script_unref(viewer);

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(web);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Features the page does not use stay off.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_webrtc(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&ViewSignals::decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&ViewSignals::create), this);
}
}  // namespace ormalux::gtk
