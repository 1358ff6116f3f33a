// The double in the interfaces' C form: each object is its table of functions and its state, and only
// the functions the adapter calls are there. A call of any other one is a null call and ends the test.
#define CINTERFACE
#define COBJMACROS
#include "shell/tests/webview2_double.hpp"

#include <objbase.h>
#include <WebView2.h>

#include <cstring>
#include <utility>

namespace lv::shell::test_webview2 {
namespace {

// Copies the text, with its terminating null, into memory from CoTaskMemAlloc, the allocator
// WebView2 callers free with CoTaskMemFree, so the adapter can free what an out-string getter
// hands back. An empty string still yields a one-character buffer holding only the null.
LPWSTR co_text(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return out;
}

// Objects of the double live as long as the process: counting references is not what is tested.
template <class T>
HRESULT STDMETHODCALLTYPE query(T* self, REFIID, void** out) {
    *out = self;
    // Every interface id is accepted and no reference is added, so a request for an interface the
    // table does not fill still succeeds, and the first call to one of its empty slots then stops
    // the test.
    return S_OK;
}
// Serves as both AddRef and Release for the static objects: the count never changes and nothing is
// ever freed.
template <class T>
ULONG STDMETHODCALLTYPE one(T*) {
    return 1;
}

// Holds one reference of a handler the adapter registered.
template <class T>
struct Held {
    // The held handler, or null when none is registered; answer_held takes it out directly with
    // std::exchange.
    T* p = nullptr;
    // The new handler gets its AddRef before the old one is released, so registering the same
    // handler twice never drops it to zero in between. A null handler just releases the old one.
    void set(T* h) {
        if (h) h->lpVtbl->AddRef(h);
        clear();
        p = h;
    }
    // Gives back the one reference set took; afterwards a dispatch finds no handler and does
    // nothing.
    void clear() {
        if (p) p->lpVtbl->Release(p);
        p = nullptr;
    }
};

// Everything the double records or is told to do, shared by all the fake objects and read back by
// the test functions below; reset puts it back to its starting values between tests.
struct State {
    // The results the next environment and controller creations report to their completion
    // handlers; any failing code is passed to the handler with a null object.
    HRESULT environment_result = S_OK, controller_result = S_OK;
    // When false, QueryInterface on the settings or controller refuses that newer interface, so
    // the adapter's fallback for an older runtime can be tested.
    bool offers_settings9 = true, offers_controller2 = true, offers_settings3 = true;
    // Filled by put_DefaultBackgroundColor; read back through background().
    Background background;
    std::wstring user_data;
    HWND parent = nullptr;
    Settings settings;
    // In call order: scripts added on document creation, resource filter uris, JSON posted to the
    // page, and scripts run with ExecuteScript.
    std::vector<std::wstring> scripts, filters, posted, run;
    std::wstring navigated, source;
    // Tells get_Source to answer with source rather than the last navigated uri.
    bool source_set = false;
    int navigations = 0, reloads = 0;
    int environments = 0, controllers = 0, closes = 0;
    RECT bounds{};
    // closed is cleared by each new controller creation, so it speaks only of the latest
    // controller.
    bool visible = false, closed = false;
    int focus_moves = 0, position_notices = 0;
    Held<ICoreWebView2NavigationStartingEventHandler> navigation;
    Held<ICoreWebView2NewWindowRequestedEventHandler> new_window;
    Held<ICoreWebView2WebMessageReceivedEventHandler> message;
    Held<ICoreWebView2WebResourceRequestedEventHandler> resource;
    Held<ICoreWebView2ProcessFailedEventHandler> process_failed;
    Held<ICoreWebView2AcceleratorKeyPressedEventHandler> key;
    // Which creation step keeps its completion handler instead of answering at once; the handler
    // waits in held_environment or held_controller until answer_held.
    Stage held_stage = Stage::None;
    Held<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> held_environment;
    Held<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> held_controller;
};
// A function-local static, built on first use and living for the whole process, so every fake
// object and test call sees the same record.
State& state() {
    static State s;
    return s;
}

// --- settings, up to the version with the non-client regions ---
struct FakeSettings : ICoreWebView2Settings9 {};
// Only the Settings9 and Settings3 ids can be refused, each by its own flag; every other id, the
// base settings included, gets the same object back.
HRESULT STDMETHODCALLTYPE query_settings(ICoreWebView2Settings9* self, REFIID iid, void** out) {
    if ((IsEqualIID(iid, IID_ICoreWebView2Settings9) && !state().offers_settings9) ||
        (IsEqualIID(iid, IID_ICoreWebView2Settings3) && !state().offers_settings3)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = self;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_context_menus(ICoreWebView2Settings9*, BOOL on) {
    state().settings.context_menus = on;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_dev_tools(ICoreWebView2Settings9*, BOOL on) {
    state().settings.dev_tools = on;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_status_bar(ICoreWebView2Settings9*, BOOL on) {
    state().settings.status_bar = on;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_zoom(ICoreWebView2Settings9*, BOOL on) {
    state().settings.zoom_control = on;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_accelerator_keys(ICoreWebView2Settings9*, BOOL on) {
    state().settings.browser_accelerator_keys = on;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_non_client_regions(ICoreWebView2Settings9*, BOOL on) {
    state().settings.non_client_regions = on;
    return S_OK;
}
// One static object serves every settings version: in the C form the Settings9 table starts with
// the methods of the earlier versions in order, which is also why get_Settings can hand it out
// through a cast to the base interface.
FakeSettings& settings_object() {
    static ICoreWebView2Settings9Vtbl table = [] {
        ICoreWebView2Settings9Vtbl t{};
        t.QueryInterface = query_settings;
        t.AddRef = one<ICoreWebView2Settings9>;
        t.Release = one<ICoreWebView2Settings9>;
        t.put_AreDefaultContextMenusEnabled = put_context_menus;
        t.put_AreDevToolsEnabled = put_dev_tools;
        t.put_IsStatusBarEnabled = put_status_bar;
        t.put_IsZoomControlEnabled = put_zoom;
        t.put_AreBrowserAcceleratorKeysEnabled = put_accelerator_keys;
        t.put_IsNonClientRegionSupportEnabled = put_non_client_regions;
        return t;
    }();
    static FakeSettings object{{&table}};
    return object;
}

// --- the view ---
HRESULT STDMETHODCALLTYPE get_settings(ICoreWebView2*, ICoreWebView2Settings** out) {
    *out = reinterpret_cast<ICoreWebView2Settings*>(&settings_object());
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* h,
                                         EventRegistrationToken* token) {
    // Each event kind gets its own fixed token value; a second registration of the same kind
    // replaces the held handler.
    state().navigation.set(h);
    token->value = 1;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler* h,
                                         EventRegistrationToken* token) {
    state().new_window.set(h);
    token->value = 2;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* h,
                                      EventRegistrationToken* token) {
    state().message.set(h);
    token->value = 3;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_resource(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* h,
                                       EventRegistrationToken* token) {
    state().resource.set(h);
    token->value = 4;
    return S_OK;
}
// Only the uri is recorded; the resource context is ignored.
HRESULT STDMETHODCALLTYPE add_filter(ICoreWebView2*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
    state().filters.emplace_back(uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_script(ICoreWebView2* self, LPCWSTR script,
                                     ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    // Recorded before the completion runs, so the script is already listed when the adapter's
    // handler sees its id.
    state().scripts.emplace_back(script);
    // The completion is invoked synchronously, inside the Add call, with success and a fixed id,
    // so the adapter has to accept an answer before the call returns.
    if (done) done->lpVtbl->Invoke(done, S_OK, L"script-1");
    (void)self;
    return S_OK;
}
// Keeps only the latest uri but counts every call, so two navigations to the same page read as
// navigations() == 2.
HRESULT STDMETHODCALLTYPE navigate(ICoreWebView2*, LPCWSTR uri) {
    state().navigated = uri;
    ++state().navigations;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE reload(ICoreWebView2*) {
    ++state().reloads;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventHandler* h,
                                             EventRegistrationToken* token) {
    state().process_failed.set(h);
    token->value = 5;
    return S_OK;
}
// Example: after Navigate to "a" and set_source("b"), get_Source answers "b"; without set_source
// it would answer "a".
HRESULT STDMETHODCALLTYPE get_source(ICoreWebView2*, LPWSTR* out) {
    *out = co_text(state().source_set ? state().source : state().navigated);
    return S_OK;
}
// Appended in order; take_posted_json hands them over and empties the list.
HRESULT STDMETHODCALLTYPE post_json(ICoreWebView2*, LPCWSTR json) {
    state().posted.emplace_back(json);
    return S_OK;
}
// The text is recorded in order; take_scripts_run drains it.
HRESULT STDMETHODCALLTYPE execute_script(ICoreWebView2*, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) {
    state().run.emplace_back(script);
    return S_OK;
}
struct FakeView : ICoreWebView2 {};
// The single view object every controller hands out and every event is sent from.
FakeView& view_object() {
    static ICoreWebView2Vtbl table = [] {
        ICoreWebView2Vtbl t{};
        t.QueryInterface = query<ICoreWebView2>;
        t.AddRef = one<ICoreWebView2>;
        t.Release = one<ICoreWebView2>;
        t.get_Settings = get_settings;
        t.add_NavigationStarting = add_navigation;
        t.add_NewWindowRequested = add_new_window;
        t.add_WebMessageReceived = add_message;
        t.AddWebResourceRequestedFilter = add_filter;
        t.add_WebResourceRequested = add_resource;
        t.AddScriptToExecuteOnDocumentCreated = add_script;
        t.Navigate = navigate;
        t.Reload = reload;
        t.add_ProcessFailed = add_process_failed;
        t.get_Source = get_source;
        t.PostWebMessageAsJson = post_json;
        t.ExecuteScript = execute_script;
        return t;
    }();
    static FakeView object{{&table}};
    return object;
}

// --- the controller, up to the version with the default background ---
HRESULT STDMETHODCALLTYPE query_controller(ICoreWebView2Controller2* self, REFIID iid, void** out) {
    // Only Controller2 can be refused; any other id returns this same object, whose Controller2
    // table begins with the base controller methods.
    if (IsEqualIID(iid, IID_ICoreWebView2Controller2) && !state().offers_controller2) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    *out = self;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_background(ICoreWebView2Controller2*, COREWEBVIEW2_COLOR c) {
    // The last field is true when no uri has reached Navigate yet, so a test can check the colour
    // was set before the first page; the first marks the colour as set.
    state().background = {true, c.A, c.R, c.G, c.B, state().navigated.empty()};
    return S_OK;
}
HRESULT STDMETHODCALLTYPE get_view(ICoreWebView2Controller2*, ICoreWebView2** out) {
    *out = &view_object();
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_bounds(ICoreWebView2Controller2*, RECT r) {
    state().bounds = r;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_visible(ICoreWebView2Controller2*, BOOL on) {
    state().visible = on;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE move_focus(ICoreWebView2Controller2*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    // Only programmatic focus moves are counted; moves for any other reason are accepted and
    // ignored.
    if (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC) ++state().focus_moves;
    return S_OK;
}
// Marks the latest controller closed and counts every Close, even repeated ones.
HRESULT STDMETHODCALLTYPE close_controller(ICoreWebView2Controller2*) {
    state().closed = true;
    ++state().closes;
    return S_OK;
}
// Counted until take_position_notices reads and zeroes the count.
HRESULT STDMETHODCALLTYPE notify_moved(ICoreWebView2Controller2*) {
    ++state().position_notices;
    return S_OK;
}
// Accelerator keys are registered on the controller, not the view, and press sends them from the
// controller.
HRESULT STDMETHODCALLTYPE add_key(ICoreWebView2Controller2*, ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                  EventRegistrationToken* token) {
    state().key.set(h);
    token->value = 6;
    return S_OK;
}
struct FakeController : ICoreWebView2Controller2 {};
// The single controller object every successful creation hands out; the view it returns is always
// view_object.
FakeController& controller_object() {
    static ICoreWebView2Controller2Vtbl table = [] {
        ICoreWebView2Controller2Vtbl t{};
        t.QueryInterface = query_controller;
        t.AddRef = one<ICoreWebView2Controller2>;
        t.Release = one<ICoreWebView2Controller2>;
        t.put_DefaultBackgroundColor = put_background;
        t.get_CoreWebView2 = get_view;
        t.put_Bounds = put_bounds;
        t.put_IsVisible = put_visible;
        t.MoveFocus = move_focus;
        t.Close = close_controller;
        t.NotifyParentWindowPositionChanged = notify_moved;
        t.add_AcceleratorKeyPressed = add_key;
        return t;
    }();
    static FakeController object{{&table}};
    return object;
}

// --- a response the adapter made ---
struct FakeResponse : ICoreWebView2WebResourceResponse {
    // What create_response was given, copied out by put_Response before the adapter's Release
    // frees the object.
    Response seen;
};
// The only fake object that is freed: AddRef always reports 1 without counting, so the first
// Release deletes it.
ULONG STDMETHODCALLTYPE release_response(ICoreWebView2WebResourceResponse* self) {
    delete static_cast<FakeResponse*>(self);
    return 0;
}
// A table shared by all responses; only the counting slots are filled.
ICoreWebView2WebResourceResponseVtbl& response_table() {
    static ICoreWebView2WebResourceResponseVtbl table = [] {
        ICoreWebView2WebResourceResponseVtbl t{};
        t.QueryInterface = query<ICoreWebView2WebResourceResponse>;
        t.AddRef = one<ICoreWebView2WebResourceResponse>;
        t.Release = release_response;
        return t;
    }();
    return table;
}

// --- the environment ---
HRESULT STDMETHODCALLTYPE create_controller(ICoreWebView2Environment*, HWND parent,
                                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    // The parent and the count are recorded even when the answer is held or fails.
    state().parent = parent;
    ++state().controllers;
    // A new controller starts open, so closed() reflects only the controller made last.
    state().closed = false;
    // With the controller stage held, the handler is kept with a reference and the call returns
    // without answering.
    if (state().held_stage == Stage::Controller) {
        state().held_controller.set(done);
        return S_OK;
    }
    // Otherwise the answer is synchronous: the handler runs inside this call, with the failing
    // code and no controller, or with success and the shared controller. The call itself reports
    // success either way.
    if (FAILED(state().controller_result)) done->lpVtbl->Invoke(done, state().controller_result, nullptr);
    else done->lpVtbl->Invoke(done, S_OK, reinterpret_cast<ICoreWebView2Controller*>(&controller_object()));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE create_response(ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                          LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    // Each response is a new heap object, freed by its Release.
    auto* r = new FakeResponse{};
    r->lpVtbl = &response_table();
    r->seen.answered = true;
    r->seen.status = status;
    r->seen.reason = reason ? reason : L"";
    r->seen.headers = headers ? headers : L"";
    // A null stream leaves the body empty; a null reason or header string becomes empty text.
    if (content) {
        char buffer[4096];
        ULONG got = 0;
        // Reads in 4096-byte chunks until Read fails or returns no bytes, appending each chunk, so
        // a 10000-byte stream arrives in three reads of 4096, 4096 and 1808.
        while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof buffer, &got)) && got > 0)
            r->seen.body.append(buffer, got);
    }
    *out = r;
    return S_OK;
}
struct FakeEnvironment : ICoreWebView2Environment {};
// The single environment object; it can make controllers and responses only.
FakeEnvironment& environment_object() {
    static ICoreWebView2EnvironmentVtbl table = [] {
        ICoreWebView2EnvironmentVtbl t{};
        t.QueryInterface = query<ICoreWebView2Environment>;
        t.AddRef = one<ICoreWebView2Environment>;
        t.Release = one<ICoreWebView2Environment>;
        t.CreateCoreWebView2Controller = create_controller;
        t.CreateWebResourceResponse = create_response;
        return t;
    }();
    static FakeEnvironment object{{&table}};
    return object;
}

// Has the parameter shape of the loader's environment creation function; the browser folder and
// the options are ignored, and a null user-data folder is recorded as empty text.
HRESULT STDAPICALLTYPE create_environment(PCWSTR, PCWSTR user_data, ICoreWebView2EnvironmentOptions*,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    state().user_data = user_data ? user_data : L"";
    ++state().environments;
    // As with controllers, a held environment stage keeps the handler for answer_held and answers
    // nothing yet.
    if (state().held_stage == Stage::Environment) {
        state().held_environment.set(done);
        return S_OK;
    }
    // The failure or the environment is delivered synchronously, before this function returns
    // success.
    if (FAILED(state().environment_result)) done->lpVtbl->Invoke(done, state().environment_result, nullptr);
    else done->lpVtbl->Invoke(done, S_OK, &environment_object());
    return S_OK;
}

// --- the events' arguments ---
struct NavigationArgs : ICoreWebView2NavigationStartingEventArgs {
    // The uri get_Uri hands out, copied into CoTaskMemAlloc memory on each call.
    std::wstring uri;
    // Set by put_Cancel and read back once the handler returns; it stays false if the handler
    // never calls it.
    bool cancel = false;
};
HRESULT STDMETHODCALLTYPE navigation_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) {
    *out = co_text(static_cast<NavigationArgs*>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
    static_cast<NavigationArgs*>(self)->cancel = cancel;
    return S_OK;
}

struct NewWindowArgs : ICoreWebView2NewWindowRequestedEventArgs {
    // Set by put_Handled; no other member of these arguments is filled, so the requested uri is
    // never offered to the handler.
    bool handled = false;
};
HRESULT STDMETHODCALLTYPE new_window_handled_put(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
    static_cast<NewWindowArgs*>(self)->handled = handled;
    return S_OK;
}

struct Request : ICoreWebView2WebResourceRequest {
    // The only request detail the double offers: get_Uri.
    std::wstring uri;
};
HRESULT STDMETHODCALLTYPE request_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
    *out = co_text(static_cast<Request*>(self)->uri);
    return S_OK;
}
struct ResourceArgs : ICoreWebView2WebResourceRequestedEventArgs {
    // Points at a request that lives on the caller's stack for the length of one dispatch.
    Request* request = nullptr;
    // Left at its default value unless the handler calls put_Response.
    Response response;
};
HRESULT STDMETHODCALLTYPE resource_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                           ICoreWebView2WebResourceRequest** out) {
    *out = static_cast<ResourceArgs*>(self)->request;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE resource_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                            ICoreWebView2WebResourceResponse* response) {
    // The response must come from create_response, since it is cast to that type; its recorded
    // fields are copied here, so they remain after the adapter releases the response.
    static_cast<ResourceArgs*>(self)->response = static_cast<FakeResponse*>(response)->seen;
    return S_OK;
}

struct MessageArgs : ICoreWebView2WebMessageReceivedEventArgs {
    // Both are handed out as fresh CoTaskMemAlloc copies; the message text comes back through
    // TryGetWebMessageAsString.
    std::wstring source, text;
};
HRESULT STDMETHODCALLTYPE message_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
    *out = co_text(static_cast<MessageArgs*>(self)->source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_text(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
    *out = co_text(static_cast<MessageArgs*>(self)->text);
    return S_OK;
}

struct KeyArgs : ICoreWebView2AcceleratorKeyPressedEventArgs {
    // The key the test pressed, read back through the getters below; handled records the adapter's
    // put_Handled.
    Key key;
    bool handled = false;
};
HRESULT STDMETHODCALLTYPE key_kind(ICoreWebView2AcceleratorKeyPressedEventArgs* self, COREWEBVIEW2_KEY_EVENT_KIND* out) {
    // Maps each of the four test key kinds onto its WebView2 event kind.
    switch (static_cast<KeyArgs*>(self)->key.kind) {
    case KeyKind::Down: *out = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN; break;
    case KeyKind::Up: *out = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP; break;
    case KeyKind::SystemDown: *out = COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN; break;
    case KeyKind::SystemUp: *out = COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP; break;
    }
    return S_OK;
}
HRESULT STDMETHODCALLTYPE key_code(ICoreWebView2AcceleratorKeyPressedEventArgs* self, UINT* out) {
    *out = static_cast<KeyArgs*>(self)->key.virtual_key;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE key_status(ICoreWebView2AcceleratorKeyPressedEventArgs* self,
                                     COREWEBVIEW2_PHYSICAL_KEY_STATUS* out) {
    const Key& k = static_cast<KeyArgs*>(self)->key;
    // Up and SystemUp both count as releases.
    const bool up = k.kind == KeyKind::Up || k.kind == KeyKind::SystemUp;
    *out = COREWEBVIEW2_PHYSICAL_KEY_STATUS{1, 0, FALSE, k.alt ? TRUE : FALSE, (k.repeat || up) ? TRUE : FALSE,
                                            up ? TRUE : FALSE};
    return S_OK;
}
HRESULT STDMETHODCALLTYPE key_handled_put(ICoreWebView2AcceleratorKeyPressedEventArgs* self, BOOL handled) {
    static_cast<KeyArgs*>(self)->handled = handled;
    return S_OK;
}

struct FailureArgs : ICoreWebView2ProcessFailedEventArgs {
    // Filled by fail_process from the test's failure kind before the handler runs.
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};
HRESULT STDMETHODCALLTYPE failure_kind(ICoreWebView2ProcessFailedEventArgs* self, COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
    *out = static_cast<FailureArgs*>(self)->kind;
    return S_OK;
}

}  // namespace

// Hands back the fake creation function as an untyped pointer, for the caller to cast to the
// environment creation function's type.
void* create_environment_entry() { return reinterpret_cast<void*>(&create_environment); }

// Restores every recorded value and flag to its start and sets the creation results for the next
// test.
void reset(HRESULT environment_result, HRESULT controller_result) {
    State& s = state();
    // Gives back each handler reference the double holds, including any held completions, which
    // are dropped without being answered.
    s.navigation.clear();
    s.new_window.clear();
    s.message.clear();
    s.resource.clear();
    s.process_failed.clear();
    s.key.clear();
    s.held_stage = Stage::None;
    s.held_environment.clear();
    s.held_controller.clear();
    s.environment_result = environment_result;
    // All three newer interfaces are offered again until a test turns one off.
    s.offers_settings9 = s.offers_controller2 = s.offers_settings3 = true;
    s.background = {};
    s.controller_result = controller_result;
    s.user_data.clear();
    s.parent = nullptr;
    s.settings = {};
    s.scripts.clear();
    s.filters.clear();
    s.posted.clear();
    s.run.clear();
    s.navigated.clear();
    s.source.clear();
    s.source_set = false;
    s.navigations = s.reloads = 0;
    s.environments = s.controllers = s.closes = 0;
    s.bounds = {};
    s.visible = s.closed = false;
    s.focus_moves = s.position_notices = 0;
}

// Takes effect at the next creation call of that stage.
void hold_answer(Stage stage) { state().held_stage = stage; }

// Answers the held completion with success, ignoring the stored creation results; the environment
// is served before the controller, and only one per call. Returns false when nothing was held.
bool answer_held() {
    State& s = state();
    s.held_stage = Stage::None;
    // std::exchange empties the Held first, so the Release below gives back the reference set took
    // and a later clear finds nothing to release.
    if (auto* done = std::exchange(s.held_environment.p, nullptr)) {
        done->lpVtbl->Invoke(done, S_OK, &environment_object());
        done->lpVtbl->Release(done);
        return true;
    }
    if (auto* done = std::exchange(s.held_controller.p, nullptr)) {
        done->lpVtbl->Invoke(done, S_OK, reinterpret_cast<ICoreWebView2Controller*>(&controller_object()));
        done->lpVtbl->Release(done);
        return true;
    }
    // Nothing was waiting; the held stage is still cleared.
    return false;
}

// Each switch turns on or off one newer interface; reset turns all three back on.
void offer_non_client_regions(bool offered) { state().offers_settings9 = offered; }
void offer_default_background(bool offered) { state().offers_controller2 = offered; }
void offer_browser_accelerator_keys(bool offered) { state().offers_settings3 = offered; }
// A copy of what put_DefaultBackgroundColor recorded last.
Background background() { return state().background; }

std::wstring user_data_folder() { return state().user_data; }
HWND parent() { return state().parent; }
Settings settings() { return state().settings; }
std::vector<std::wstring> document_scripts() { return state().scripts; }
std::vector<std::wstring> resource_filters() { return state().filters; }
std::wstring navigated() { return state().navigated; }
int navigations() { return state().navigations; }
int reloads() { return state().reloads; }
int environments_made() { return state().environments; }
int controllers_made() { return state().controllers; }
int controller_closes() { return state().closes; }
// Reads and zeroes the count, so each call sees only the notices since the last one.
int take_position_notices() { return std::exchange(state().position_notices, 0); }
RECT bounds() { return state().bounds; }
bool visible() { return state().visible; }
bool closed() { return state().closed; }
// Draining like take_position_notices: a second call right after returns 0.
int take_focus_moves() { return std::exchange(state().focus_moves, 0); }
// Hands the list over and leaves it empty.
std::vector<std::wstring> take_posted_json() { return std::exchange(state().posted, {}); }
std::vector<std::wstring> take_scripts_run() { return std::exchange(state().run, {}); }

// From now until reset, get_Source answers this uri instead of the last navigated one.
void set_source(const std::wstring& uri) {
    state().source = uri;
    state().source_set = true;
}

// Sends one navigation-starting event to the registered handler and reports whether it cancelled.
bool navigation_cancelled(const std::wstring& uri) {
    static ICoreWebView2NavigationStartingEventArgsVtbl table = [] {
        ICoreWebView2NavigationStartingEventArgsVtbl t{};
        t.QueryInterface = query<ICoreWebView2NavigationStartingEventArgs>;
        t.AddRef = one<ICoreWebView2NavigationStartingEventArgs>;
        t.Release = one<ICoreWebView2NavigationStartingEventArgs>;
        t.get_Uri = navigation_uri;
        t.put_Cancel = navigation_cancel;
        return t;
    }();
    // The arguments live on the stack only for this dispatch.
    NavigationArgs args{};
    args.lpVtbl = &table;
    args.uri = uri;
    auto* h = state().navigation.p;
    // Runs synchronously, with the view as sender; with no handler registered nothing runs.
    if (h) h->lpVtbl->Invoke(h, &view_object(), &args);
    // False when no handler is registered or the handler left Cancel alone.
    return args.cancel;
}

// The uri is not passed on; returns false when no handler is registered or it did not set Handled.
bool new_window_handled(const std::wstring&) {
    static ICoreWebView2NewWindowRequestedEventArgsVtbl table = [] {
        ICoreWebView2NewWindowRequestedEventArgsVtbl t{};
        t.QueryInterface = query<ICoreWebView2NewWindowRequestedEventArgs>;
        t.AddRef = one<ICoreWebView2NewWindowRequestedEventArgs>;
        t.Release = one<ICoreWebView2NewWindowRequestedEventArgs>;
        t.put_Handled = new_window_handled_put;
        return t;
    }();
    NewWindowArgs args{};
    args.lpVtbl = &table;
    auto* h = state().new_window.p;
    if (h) h->lpVtbl->Invoke(h, &view_object(), &args);
    return args.handled;
}

// Sends one resource request for the uri and returns the response the handler put, or the default
// Response when no handler is registered or it put none.
Response request(const std::wstring& uri) {
    static ICoreWebView2WebResourceRequestVtbl request_table = [] {
        ICoreWebView2WebResourceRequestVtbl t{};
        t.QueryInterface = query<ICoreWebView2WebResourceRequest>;
        t.AddRef = one<ICoreWebView2WebResourceRequest>;
        t.Release = one<ICoreWebView2WebResourceRequest>;
        t.get_Uri = request_uri;
        return t;
    }();
    static ICoreWebView2WebResourceRequestedEventArgsVtbl table = [] {
        ICoreWebView2WebResourceRequestedEventArgsVtbl t{};
        t.QueryInterface = query<ICoreWebView2WebResourceRequestedEventArgs>;
        t.AddRef = one<ICoreWebView2WebResourceRequestedEventArgs>;
        t.Release = one<ICoreWebView2WebResourceRequestedEventArgs>;
        t.get_Request = resource_request;
        t.put_Response = resource_response;
        return t;
    }();
    // Request and arguments are stack objects valid only during the handler call.
    Request req{};
    req.lpVtbl = &request_table;
    req.uri = uri;
    ResourceArgs args{};
    args.lpVtbl = &table;
    args.request = &req;
    auto* h = state().resource.p;
    if (h) h->lpVtbl->Invoke(h, &view_object(), &args);
    // A copy of what put_Response recorded, taken before the stack objects end.
    return args.response;
}

// Delivers one web message from the page, with its source uri and string text, to the registered
// handler; nothing is returned.
void post_from_page(const std::wstring& source, const std::wstring& text) {
    static ICoreWebView2WebMessageReceivedEventArgsVtbl table = [] {
        ICoreWebView2WebMessageReceivedEventArgsVtbl t{};
        t.QueryInterface = query<ICoreWebView2WebMessageReceivedEventArgs>;
        t.AddRef = one<ICoreWebView2WebMessageReceivedEventArgs>;
        t.Release = one<ICoreWebView2WebMessageReceivedEventArgs>;
        t.get_Source = message_source;
        t.TryGetWebMessageAsString = message_text;
        return t;
    }();
    MessageArgs args{};
    args.lpVtbl = &table;
    args.source = source;
    args.text = text;
    auto* h = state().message.p;
    if (h) h->lpVtbl->Invoke(h, &view_object(), &args);
}

// Sends one accelerator key event and returns whether the handler marked it handled.
bool press(const Key& key) {
    static ICoreWebView2AcceleratorKeyPressedEventArgsVtbl table = [] {
        ICoreWebView2AcceleratorKeyPressedEventArgsVtbl t{};
        t.QueryInterface = query<ICoreWebView2AcceleratorKeyPressedEventArgs>;
        t.AddRef = one<ICoreWebView2AcceleratorKeyPressedEventArgs>;
        t.Release = one<ICoreWebView2AcceleratorKeyPressedEventArgs>;
        t.get_KeyEventKind = key_kind;
        t.get_VirtualKey = key_code;
        t.get_PhysicalKeyStatus = key_status;
        t.put_Handled = key_handled_put;
        return t;
    }();
    KeyArgs args{};
    args.lpVtbl = &table;
    args.key = key;
    auto* h = state().key.p;
    // Unlike the other events, the sender is the controller, cast to the base interface its table
    // begins with.
    if (h) h->lpVtbl->Invoke(h, reinterpret_cast<ICoreWebView2Controller*>(&controller_object()), &args);
    return args.handled;
}

// Delivers one process failure, mapped to its WebView2 kind, to the registered handler.
void fail_process(ProcessFailure failure) {
    static ICoreWebView2ProcessFailedEventArgsVtbl table = [] {
        ICoreWebView2ProcessFailedEventArgsVtbl t{};
        t.QueryInterface = query<ICoreWebView2ProcessFailedEventArgs>;
        t.AddRef = one<ICoreWebView2ProcessFailedEventArgs>;
        t.Release = one<ICoreWebView2ProcessFailedEventArgs>;
        t.get_ProcessFailedKind = failure_kind;
        return t;
    }();
    FailureArgs args{};
    args.lpVtbl = &table;
    // One WebView2 kind for each test failure kind.
    switch (failure) {
    case ProcessFailure::BrowserExited: args.kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED; break;
    case ProcessFailure::RenderExited: args.kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED; break;
    case ProcessFailure::RenderUnresponsive: args.kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE; break;
    case ProcessFailure::GpuExited: args.kind = COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED; break;
    }
    // A browser that is gone takes the view with it: the runtime closes it.
    if (failure == ProcessFailure::BrowserExited) state().closed = true;
    // Sent after closed is set, so a handler that checks closed() already sees the browser-exit
    // closure.
    auto* h = state().process_failed.p;
    if (h) h->lpVtbl->Invoke(h, &view_object(), &args);
}

}  // namespace lv::shell::test_webview2
