#include "shell/win32/webview.hpp"

#include <shlobj.h>
#include <shlwapi.h>
#include <WebView2.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/src/sys/wide_text.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_restarts.hpp"

namespace lv::shell {
namespace {

// The interfaces of the callbacks the view takes (mingw-w64 links no GUIDs of the SDK).
constexpr IID kEnvironmentDone = {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
constexpr IID kControllerDone = {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
constexpr IID kScriptAdded = {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
constexpr IID kMessageReceived = {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
constexpr IID kResourceRequested = {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
constexpr IID kNavigationStarting = {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
constexpr IID kNewWindowRequested = {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
constexpr IID kAcceleratorKeyPressed = {0xb29c7e28, 0xfa79, 0x41a8, {0x8e, 0x44, 0x65, 0x81, 0x1c, 0x76, 0xdc, 0xb2}};
constexpr IID kProcessFailed = {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
// Later versions of the view's interfaces, asked for where the runtime may be older.
constexpr IID kController2 = {0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
constexpr IID kSettings3 = {0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
constexpr IID kSettings9 = {0x0528a73b, 0xe92d, 0x49f4, {0x92, 0x7a, 0xe5, 0x47, 0xdd, 0xda, 0xa3, 0x7d}};

// Owns one reference of a COM object.
template <class T>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    T** put() {
        reset();
        return &p_;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// A callback of the view over a function.
template <class Interface, class... Args>
class Handler final : public Interface {
public:
    using Fn = std::function<HRESULT(Args...)>;
    Handler(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

private:
    std::atomic<ULONG> refs_{1};
    IID iid_;
    Fn fn_;
};

template <class Interface, class... Args>
Com<Interface> handler(const IID& iid, std::function<HRESULT(Args...)> fn) {
    Com<Interface> h;
    *h.put() = new Handler<Interface, Args...>(iid, std::move(fn));
    return h;
}

// A text the view hands out, as UTF-8; the view's copy is freed.
std::string take_text(LPWSTR text) {
    std::string out = text ? sys::narrow_lossy(text) : std::string();
    if (text) ::CoTaskMemFree(text);
    return out;
}

bool on_origin(std::string_view uri) { return uri.starts_with(kWebViewOrigin); }

// The runtime repeats its report every few seconds while the page hangs: a second report within
// this time is a hang, not a busy moment.
constexpr ULONGLONG kHangConfirmedWithinMs = 30000;

}  // namespace

struct WebView::Impl {
    WebViewSetup setup;
    CreateWebViewEnvironment create_environment = nullptr;
    Com<ICoreWebView2Environment> environment;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    std::function<void(std::expected<std::unique_ptr<WebView>, std::string>)> ready;
    bool visible = true;
    // Counts the views made: the events of one given up are not this one's.
    int generation = 0;
    ULONGLONG unresponsive_at = 0;  // the last report of a hanging page, 0: none since
    PageRestarts restarts;

    bool on_page_origin() const {
        LPWSTR source = nullptr;
        if (!view || FAILED(view->get_Source(&source))) return false;
        return on_origin(take_text(source));
    }

    void deliver(const std::string& id, bool ok, const std::string& json_text) {
        if (!on_page_origin()) return;
        // The answer goes as a string inside the message: the page script reads it as JSON itself.
        nlohmann::json message = {{"id", id}, {"ok", ok}, {"text", json_text}};
        view->PostWebMessageAsJson(
            sys::widen(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).c_str());
    }
};

namespace {

// One answer to one page call, delivered on the window's thread while the page is there.
class ViewReply : public Reply {
public:
    ViewReply(std::weak_ptr<WebView::Impl> view, std::function<void(std::function<void()>)> post, std::string id)
        : view_(std::move(view)), post_(std::move(post)), id_(std::move(id)) {}
    ~ViewReply() override {
        // An unanswered call must not hang the page's promise.
        if (!done_.load()) send(false, failure_json("the call was dropped"));
    }
    void resolve(std::string json_text) override { finish(true, std::move(json_text)); }
    void reject(std::string failure) override { finish(false, failure_json(failure)); }

private:
    void finish(bool ok, std::string json_text) {
        if (done_.exchange(true)) return;
        send(ok, std::move(json_text));
    }
    void send(bool ok, std::string json_text) {
        post_([view = view_, id = id_, ok, text = std::move(json_text)] {
            if (auto v = view.lock()) v->deliver(id, ok, text);
        });
    }
    std::weak_ptr<WebView::Impl> view_;
    std::function<void(std::function<void()>)> post_;
    std::string id_;
    std::atomic<bool> done_{false};
};

HRESULT respond(WebView::Impl& v, ICoreWebView2WebResourceRequestedEventArgs* args, int status, const wchar_t* reason,
                const std::string& bytes, const std::wstring& headers) {
    Com<IStream> stream;
    *stream.put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), UINT(bytes.size()));
    if (!stream) return E_OUTOFMEMORY;
    Com<ICoreWebView2WebResourceResponse> response;
    HRESULT hr = v.environment->CreateWebResourceResponse(stream.get(), status, reason, headers.c_str(), response.put());
    if (FAILED(hr)) return hr;
    return args->put_Response(response.get());
}

// Every request of the view comes here: the page's files on its origin, a refusal for anything else,
// so the view never fetches from the network.
HRESULT on_resource(WebView::Impl& v, ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
    LPWSTR uri = nullptr;
    if (FAILED(request->get_Uri(&uri))) return S_OK;
    auto path = page_path_of(take_text(uri), kWebViewOrigin);
    if (!path) return respond(v, args, 403, L"Forbidden", "not the page's origin", L"Content-Type: text/plain");
    auto file = v.setup.serve(*path);
    if (!file) return respond(v, args, 404, L"Not Found", file.error(), L"Content-Type: text/plain");
    std::string headers = "Content-Type: " + file->content_type;
    if (!file->csp.empty()) headers += "\r\nContent-Security-Policy: " + file->csp;
    return respond(v, args, 200, L"OK", file->bytes, sys::widen(headers));
}

HRESULT on_message(const std::shared_ptr<WebView::Impl>& v, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr, raw = nullptr;
    if (FAILED(args->get_Source(&source))) return S_OK;
    const bool local = on_origin(take_text(source));
    // A message that is no text is none of the page script's.
    if (FAILED(args->TryGetWebMessageAsString(&raw))) return S_OK;
    const std::string text = take_text(raw);
    auto message = read_channel_message(text, v->setup.channel_key);
    if (!message) return S_OK;
    auto reply = std::make_shared<ViewReply>(v, v->setup.post, std::move(message->id));
    v->setup.on_call(message->call, local, std::move(reply));
    return S_OK;
}

void fail(const std::shared_ptr<WebView::Impl>& v, const std::string& what, HRESULT hr) {
    // A view made again after it was lost has no one to tell: the window keeps its ground.
    auto ready = std::exchange(v->ready, nullptr);
    if (ready) ready(std::unexpected(what + ": " + hresult_text(hr)));
}

void make_environment(const std::shared_ptr<WebView::Impl>& v);

// Gives up the view and makes it anew, environment and all, with the same page. Run from the
// window's queue, never from within the view's own event.
void make_again(const std::shared_ptr<WebView::Impl>& v) {
    ++v->generation;
    v->unresponsive_at = 0;
    if (v->controller) v->controller->Close();
    v->view.reset();
    v->controller.reset();
    v->environment.reset();
    make_environment(v);
}

// The view's processes: the page's own is made again by the runtime after it ended, and only the
// page has to be loaded again; the browser's takes the whole view with it; a page that keeps
// hanging is given up with its view. The others (GPU, utilities) the runtime makes again itself.
HRESULT on_process_failed(const std::shared_ptr<WebView::Impl>& v, int generation,
                          ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (generation != v->generation || FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
    std::weak_ptr<WebView::Impl> weak = v;
    // Asked when the job runs: the exit may have begun meanwhile.
    auto later = [&](void (*job)(const std::shared_ptr<WebView::Impl>&)) {
        v->setup.post([weak, generation, job] {
            auto v = weak.lock();
            if (!v || v->generation != generation) return;
            switch (v->restarts.on_lost(v->setup.exiting && v->setup.exiting())) {
            case PageRestarts::Step::Restart:
                job(v);
                break;
            case PageRestarts::Step::GiveUp:
                if (v->setup.given_up) v->setup.given_up();
                break;
            case PageRestarts::Step::Nothing:
                break;
            }
        });
    };
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        later(make_again);
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        later([](const std::shared_ptr<WebView::Impl>& v) {
            if (v->view) v->view->Reload();
        });
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
        const ULONGLONG now = ::GetTickCount64();
        const bool again = v->unresponsive_at != 0 && now - v->unresponsive_at < kHangConfirmedWithinMs;
        v->unresponsive_at = now;
        if (again) later(make_again);
        break;
    }
    default:
        break;
    }
    return S_OK;
}

// Alt+F4 with the keyboard in the view closes the window as anywhere else: the view would keep it.
// Posted: the view waits for this handler, and the close asks the page.
HRESULT on_accelerator_key(HWND window, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key)) ||
        FAILED(args->get_PhysicalKeyStatus(&status)))
        return S_OK;
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN || key != VK_F4 || !status.IsMenuKeyDown) return S_OK;
    args->put_Handled(TRUE);
    if (!status.WasKeyDown) ::PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);  // once per press
    return S_OK;
}

// The controller is there: the view's settings, its handlers, the bridge, then the page.
void controller_made(const std::shared_ptr<WebView::Impl>& v, ICoreWebView2Controller* controller) {
    controller->AddRef();
    *v->controller.put() = controller;
    HRESULT hr = controller->get_CoreWebView2(v->view.put());
    if (FAILED(hr) || !v->view) return fail(v, "the web view", FAILED(hr) ? hr : E_POINTER);
    // Before anything is shown: the view is white until the page paints, else.
    Com<ICoreWebView2Controller2> grounded;
    if (SUCCEEDED(controller->QueryInterface(kController2, reinterpret_cast<void**>(grounded.put()))) && grounded) {
        const COLORREF c = v->setup.ground;
        grounded->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, GetRValue(c), GetGValue(c), GetBValue(c)});
    }

    Com<ICoreWebView2Settings> settings;
    if (FAILED(hr = v->view->get_Settings(settings.put()))) return fail(v, "the web view's settings", hr);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(v->setup.dev_tools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    // The browser's own keys where the runtime has the setting: F5 and Ctrl+R would load the page
    // afresh, which then knows nothing of the tunnel; Ctrl+P prints, Ctrl+F finds.
    Com<ICoreWebView2Settings3> keys;
    if (SUCCEEDED(settings->QueryInterface(kSettings3, reinterpret_cast<void**>(keys.put()))) && keys)
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    // The title bar's drag region (app-region: drag) is the view's own where the runtime offers
    // it; else the page script's drag call moves the window.
    Com<ICoreWebView2Settings9> regions;
    if (SUCCEEDED(settings->QueryInterface(kSettings9, reinterpret_cast<void**>(regions.put()))) && regions)
        regions->put_IsNonClientRegionSupportEnabled(TRUE);

    std::weak_ptr<WebView::Impl> weak = v;
    const int generation = v->generation;
    EventRegistrationToken token{};
    auto navigation = handler<ICoreWebView2NavigationStartingEventHandler>(
        kNavigationStarting, std::function([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            // Only the page's own origin: a link, a script or a dropped file never takes the view elsewhere.
            if (FAILED(args->get_Uri(&uri)) || !on_origin(take_text(uri))) args->put_Cancel(TRUE);
            return S_OK;
        }));
    auto new_window = handler<ICoreWebView2NewWindowRequestedEventHandler>(
        kNewWindowRequested, std::function([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);  // handled, and no window given: none opens
            return S_OK;
        }));
    auto message = handler<ICoreWebView2WebMessageReceivedEventHandler>(
        kMessageReceived, std::function([weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (auto v = weak.lock()) return on_message(v, args);
            return S_OK;
        }));
    auto resource = handler<ICoreWebView2WebResourceRequestedEventHandler>(
        kResourceRequested, std::function([weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            if (auto v = weak.lock()) return on_resource(*v, args);
            return S_OK;
        }));
    auto failed = handler<ICoreWebView2ProcessFailedEventHandler>(
        kProcessFailed, std::function([weak, generation](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            if (auto v = weak.lock()) return on_process_failed(v, generation, args);
            return S_OK;
        }));
    auto key = handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        kAcceleratorKeyPressed,
        std::function([window = v->setup.parent](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
            return on_accelerator_key(window, args);
        }));
    if (FAILED(hr = v->view->add_NavigationStarting(navigation.get(), &token)) ||
        FAILED(hr = v->view->add_NewWindowRequested(new_window.get(), &token)) ||
        FAILED(hr = v->view->add_WebMessageReceived(message.get(), &token)) ||
        FAILED(hr = v->view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL)) ||
        FAILED(hr = v->view->add_WebResourceRequested(resource.get(), &token)) ||
        FAILED(hr = v->view->add_ProcessFailed(failed.get(), &token)) ||
        FAILED(hr = controller->add_AcceleratorKeyPressed(key.get(), &token)))
        return fail(v, "the web view's handlers", hr);

    controller->put_Bounds(v->setup.bounds);
    controller->put_IsVisible(v->visible ? TRUE : FALSE);

    // The page is loaded once the bridge is in place, so its first document has it too.
    auto added = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        kScriptAdded, std::function([v, generation](HRESULT result, LPCWSTR) {
            if (generation != v->generation) return S_OK;
            if (FAILED(result)) {
                fail(v, "the page script", result);
                return S_OK;
            }
            const std::string url = std::string(kWebViewOrigin) + v->setup.start_path;
            if (HRESULT nav = v->view->Navigate(sys::widen(url).c_str()); FAILED(nav)) {
                fail(v, "the page", nav);
                return S_OK;
            }
            auto ready = std::exchange(v->ready, nullptr);
            if (ready) ready(std::unique_ptr<WebView>(new WebView(v)));
            // A view made again takes the keyboard on where the old one had it.
            else if (::GetForegroundWindow() == v->setup.parent)
                v->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return S_OK;
        }));
    hr = v->view->AddScriptToExecuteOnDocumentCreated(sys::widen(v->setup.document_script).c_str(), added.get());
    if (FAILED(hr)) fail(v, "the page script", hr);
}

void make_environment(const std::shared_ptr<WebView::Impl>& v) {
    const int generation = v->generation;
    auto environment_made = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        kEnvironmentDone, std::function([v, generation](HRESULT result, ICoreWebView2Environment* environment) {
            if (generation != v->generation) return S_OK;
            if (FAILED(result) || !environment) {
                fail(v, "the web view environment", FAILED(result) ? result : E_POINTER);
                return S_OK;
            }
            environment->AddRef();
            *v->environment.put() = environment;
            auto controller_done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                kControllerDone, std::function([v, generation](HRESULT made, ICoreWebView2Controller* controller) {
                    if (generation != v->generation) {
                        if (controller) controller->Close();  // given up meanwhile
                        return S_OK;
                    }
                    if (FAILED(made) || !controller) fail(v, "the web view controller", FAILED(made) ? made : E_POINTER);
                    else controller_made(v, controller);
                    return S_OK;
                }));
            HRESULT hr = environment->CreateCoreWebView2Controller(v->setup.parent, controller_done.get());
            if (FAILED(hr)) fail(v, "the web view controller", hr);
            return S_OK;
        }));
    const std::wstring data = v->setup.user_data.wstring();
    HRESULT hr = v->create_environment(nullptr, data.c_str(), nullptr, environment_made.get());
    if (FAILED(hr)) fail(v, "the web view environment", hr);
}

}  // namespace

std::string hresult_text(HRESULT hr) {
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, DWORD(hr), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::wstring words = n && text ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ')) words.pop_back();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return words.empty() ? std::string("error ") + code : sys::narrow_lossy(words) + " (" + code + ")";
}

std::expected<CreateWebViewEnvironment, std::string> find_webview_loader(const std::filesystem::path& exe_dir) {
    const std::filesystem::path dll = exe_dir / "WebView2Loader.dll";
    HMODULE module = ::LoadLibraryW(dll.wstring().c_str());
    if (!module) return std::unexpected("WebView2Loader.dll: " + hresult_text(HRESULT_FROM_WIN32(::GetLastError())));
    auto entry = ::GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions");
    if (!entry) return std::unexpected("WebView2Loader.dll: " + hresult_text(HRESULT_FROM_WIN32(::GetLastError())));
    return reinterpret_cast<CreateWebViewEnvironment>(reinterpret_cast<void*>(entry));
}

std::expected<std::filesystem::path, std::string> web_view_data_folder(std::string_view identifier) {
    PWSTR folder = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    if (FAILED(hr) || !folder) {
        if (folder) ::CoTaskMemFree(folder);
        return std::unexpected("no local application data folder: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
    }
    std::filesystem::path base(folder);
    ::CoTaskMemFree(folder);
    return base / sys::widen(std::string(identifier)) / L"webview";
}

void WebView::create(CreateWebViewEnvironment create_environment, WebViewSetup setup,
                     std::function<void(std::expected<std::unique_ptr<WebView>, std::string>)> ready) {
    auto v = std::make_shared<Impl>();
    v->setup = std::move(setup);
    v->ready = std::move(ready);
    v->create_environment = create_environment;
    make_environment(v);
}

WebView::~WebView() {
    ++impl_->generation;  // a view still being made again is closed as it comes
    if (impl_->controller) impl_->controller->Close();
}

void WebView::set_bounds(const RECT& bounds) {
    impl_->setup.bounds = bounds;
    if (impl_->controller) impl_->controller->put_Bounds(bounds);
}

void WebView::move_focus() {
    if (impl_->controller) impl_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView::set_visible(bool visible) {
    impl_->visible = visible;
    if (impl_->controller) impl_->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView::window_moved() {
    if (impl_->controller) impl_->controller->NotifyParentWindowPositionChanged();
}

void WebView::run_script(const std::string& script) {
    if (impl_->on_page_origin()) impl_->view->ExecuteScript(sys::widen(script).c_str(), nullptr);
}

bool WebView::on_page_origin() const { return impl_->on_page_origin(); }

}  // namespace lv::shell
