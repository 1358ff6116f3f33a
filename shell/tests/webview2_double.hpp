#pragma once
// A test double of the few WebView2 interfaces the web view adapter uses: an environment, a
// controller, the view with its settings, and the arguments of the events it handles. It records
// what the adapter told it and plays the page's and the runtime's side (requests, navigations,
// messages, keys, processes that fail).
// One double per process; reset() starts it afresh. Single-threaded, like the adapter.
#include <windows.h>

#include <string>
#include <vector>

namespace lv::shell::test_webview2 {

// CreateCoreWebView2EnvironmentWithOptions of the double: it answers at once, with the environment
// or with the result reset() was given.
void* create_environment_entry();

void reset(HRESULT environment_result = S_OK, HRESULT controller_result = S_OK);
// A runtime that does not answer: the environment's or the controller's creation is taken and its
// answer held (until reset) or given late, with success, by answer_held (false: none was held).
enum class Stage { None, Environment, Controller };
void hold_answer(Stage stage);
bool answer_held();
// Whether the view's later interfaces are there (after reset: all are), as in an older runtime.
void offer_non_client_regions(bool offered);
void offer_default_background(bool offered);
void offer_browser_accelerator_keys(bool offered);

struct Settings {
    bool context_menus = true, dev_tools = true, status_bar = true, zoom_control = true;
    bool browser_accelerator_keys = true;
    bool non_client_regions = false;
};
struct Response {
    bool answered = false;
    int status = 0;
    std::wstring reason, headers;
    std::string body;
};

// What the adapter did.
std::wstring user_data_folder();
HWND parent();
Settings settings();
std::vector<std::wstring> document_scripts();
std::vector<std::wstring> resource_filters();
std::wstring navigated();  // the last Navigate
int navigations();         // Navigate calls since reset
int reloads();
// Environments and controllers made since reset; Close calls of the controller.
int environments_made();
int controllers_made();
int controller_closes();
RECT bounds();
bool visible();
// How often the view was told that its window moved (taken).
int take_position_notices();
// The default background colour the controller was given, and whether that came before the first
// navigation (nothing given: not set).
struct Background {
    bool set = false;
    int a = 0, r = 0, g = 0, b = 0;
    bool before_navigation = false;
};
Background background();
// How often the keyboard focus was moved into the view, programmatically (taken).
int take_focus_moves();
bool closed();
// What it sent the page since the last look (taken).
std::vector<std::wstring> take_posted_json();
std::vector<std::wstring> take_scripts_run();

// The page's side. The top document's address is the navigated one unless set here.
void set_source(const std::wstring& uri);
bool navigation_cancelled(const std::wstring& uri);
bool new_window_handled(const std::wstring& uri);
Response request(const std::wstring& uri);
void post_from_page(const std::wstring& source, const std::wstring& text);

// A key while the view has the keyboard, as the runtime reports it to its host: whether the host
// took it (Handled).
enum class KeyKind { Down, Up, SystemDown, SystemUp };  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP
struct Key {
    KeyKind kind = KeyKind::Down;
    UINT virtual_key = 0;
    bool alt = false;     // the menu key held
    bool repeat = false;  // the key was down already (held)
};
bool press(const Key& key);

// One of the view's processes has failed, as the runtime reports it.
enum class ProcessFailure { BrowserExited, RenderExited, RenderUnresponsive, GpuExited };
void fail_process(ProcessFailure failure);

}  // namespace lv::shell::test_webview2
