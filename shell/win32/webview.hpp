#pragma once
// The page's web view on Windows: one WebView2 environment (its user-data folder in the local
// application-data folder) and one controller in the window. The page comes from the embedded files on
// the page's own origin through the web-resource handler; the view goes nowhere else and opens no
// window; the bridge script runs before every document; page calls arrive by
// chrome.webview.postMessage and are answered by posted JSON. The browser's own keys are off, Alt+F4
// reaches the window; a view whose browser or page process is gone is made again, a bounded number
// of times and never once the exit has begun. Everything here
// runs on the window's thread; replies from other threads are carried there by `post`.
#include <windows.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/api.hpp"
#include "shell/assets.hpp"

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace lv::shell {

// The page's origin under WebView2: a host of the reserved .localhost name, served by the handler
// and never looked up on the network. Fixed for good: the page's local storage belongs to it.
inline constexpr std::string_view kWebViewOrigin = "http://lvapp.localhost/";

// CreateCoreWebView2EnvironmentWithOptions, as the loader exports it.
using CreateWebViewEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                          ICoreWebView2EnvironmentOptions* options,
                                                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// WebView2Loader.dll beside the executable and its entry; else the system's reason. The library
// stays loaded for the process's life.
std::expected<CreateWebViewEnvironment, std::string> find_webview_loader(const std::filesystem::path& exe_dir);

// The view's user-data folder, absolute: this machine's own application data of the program
// (%LOCALAPPDATA%\<identifier>\webview), not the roaming profile, where the runtime's caches do
// not belong; never beside the executable, which may be read-only.
std::expected<std::filesystem::path, std::string> web_view_data_folder(std::string_view identifier);

struct WebViewSetup {
    HWND parent = nullptr;
    RECT bounds{};                  // where the view goes in the parent's client area
    COLORREF ground = RGB(0, 0, 0); // what the view shows before and under the page, opaque
    std::filesystem::path user_data;
    std::string start_path;         // the page, a path among the embedded files ("index.html")
    std::string document_script;    // the bridge, with its key written in
    std::string channel_key;        // what the bridge writes before each call
    bool dev_tools = false;
    // The page file for a path on the origin (bytes, content type, policy header).
    std::function<std::expected<ServedFile, std::string>(std::string_view path)> serve;
    // One page call (its text after the key and id), from a top document on the page's origin or not.
    std::function<void(std::string_view call, bool on_page_origin, std::shared_ptr<Reply> reply)> on_call;
    // Runs a job on the window's thread, from any thread.
    std::function<void(std::function<void()>)> post;
    // Whether the program's way out has begun: a view lost from then on is not made again.
    std::function<bool()> exiting;
    // The view was lost once too often and is not made again: the user is to be told. Once.
    std::function<void()> given_up;
};

class WebView {
public:
    // Starts making the environment and the controller; `ready` runs once, on the window's thread,
    // with the view or the reason it could not be made (also when the first call already fails).
    static void create(CreateWebViewEnvironment create_environment, WebViewSetup setup,
                       std::function<void(std::expected<std::unique_ptr<WebView>, std::string>)> ready);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    void set_bounds(const RECT& bounds);
    // Gives the page the keyboard: the window keeps it otherwise, and the page's keys do nothing.
    void move_focus();
    // Whether the window is seen: a hidden or minimized view stops drawing (the page's animations
    // rest). Kept for a view made again.
    void set_visible(bool visible);
    // The window has moved: the view's own pop-ups (autofill, tooltips) go with it.
    void window_moved();
    // Runs the script in the page, when the view shows a page of the origin (events).
    void run_script(const std::string& script);
    // Whether the top document is on the page's origin.
    bool on_page_origin() const;

    struct Impl;  // known to the adapter only
    explicit WebView(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

private:
    std::shared_ptr<Impl> impl_;
};

// The HRESULT as the system words it, with its number.
std::string hresult_text(HRESULT hr);

}  // namespace lv::shell
