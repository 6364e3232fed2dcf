// The browser runtime's COM interfaces as this library calls and implements
// them: vtable slot order and interface identifiers. Methods the library never
// calls still hold their slots; their parameter lists are kept loose because
// only the slot position matters for them.
#pragma once

#include <windows.h>
#include <unknwn.h>

// Declared ahead of their definitions because method signatures below name them before they are
// defined, such as get_CoreWebView2 taking ICoreWebView2** and ICoreWebView2's add_ methods taking
// handler types defined after it.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;

// What an event registration answers; handed back to remove the handler.
struct EventRegistrationToken {
  // The library does not interpret this value. The add_ methods fill it, and the same value goes
  // back by value to the matching remove_ method.
  INT64 value;
};

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
// {B96D755E-0319-4E92-A296-23436F46A1FC}
inline constexpr IID IID_ICoreWebView2Environment = {
    0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
// {4D00C0D1-9434-4EB6-8078-8697A560334F}
inline constexpr IID IID_ICoreWebView2Controller = {
    0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
// {76ECEACB-0462-4D94-AC83-423A6793775E}
inline constexpr IID IID_ICoreWebView2 = {
    0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
// Environment options carrying the channel search kind and release channels.
// {C48D539F-E39F-441C-AE68-1F66E570BDC5}
inline constexpr IID IID_EnvironmentOptionsChannels = {
    0xC48D539F, 0xE39F, 0x441C, {0xAE, 0x68, 0x1F, 0x66, 0xE5, 0x70, 0xBD, 0xC5}};
// Environment options carrying the value that selects the edge-view runtime.
// {0EA2394C-96E6-4AE3-8F9A-8473ABEF3732}
inline constexpr IID IID_EnvironmentOptionsEdgeView = {
    0x0EA2394C, 0x96E6, 0x4AE3, {0x8F, 0x9A, 0x84, 0x73, 0xAB, 0xEF, 0x37, 0x32}};

// Handlers the library implements for scripts and events.
// {49511172-CC67-4BCA-9923-137112F4C4CC}
inline constexpr IID IID_ICoreWebView2ExecuteScriptCompletedHandler = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
// {B99369F3-9B11-47B5-BC6F-8E7895FCEA17}
inline constexpr IID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
// {D33A35BF-1C49-4F98-93AB-006E0533FE1C}
inline constexpr IID IID_ICoreWebView2NavigationCompletedEventHandler = {
    0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
// {57213F19-00E6-49FA-8E07-898EA01ECBD2}
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
// {79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}
inline constexpr IID IID_ICoreWebView2ProcessFailedEventHandler = {
    0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
// Event arguments, the runtime's objects, borrowed for one Invoke.
// {30D68B7D-20D9-4752-A9CA-EC8448FBB5C1}
inline constexpr IID IID_ICoreWebView2NavigationCompletedEventArgs = {
    0x30D68B7D, 0x20D9, 0x4752, {0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1}};
// {0F99A40C-E962-4207-9E92-E3D542EFF849}
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
// {8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}
inline constexpr IID IID_ICoreWebView2ProcessFailedEventArgs = {
    0x8155A9A4, 0x1474, 0x4A86, {0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA}};

// The library implements this handler and passes it to the client library's creation export, whose
// function type ends this header. Invoke receives the creation's outcome in errorCode together
// with the created environment.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* created) = 0;
};

// The library implements this handler and passes it to
// ICoreWebView2Environment::CreateCoreWebView2Controller. Invoke receives that call's outcome and
// the created controller.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* created) = 0;
};

// Methods start after IUnknown's three slots. Deleting or reordering any entry, even an untyped
// one, shifts every later slot, and a call would then land on a different runtime method.
struct ICoreWebView2Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
  // This entry is kept only for its position and is not meant to be called with these loose
  // parameters. It keeps get_BrowserVersionString at slot 5.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(void*, int, LPCWSTR, LPCWSTR, void**) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* versionInfo) = 0;                  // 5
  virtual HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(void*, void*) = 0;                   // 6
  virtual HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(INT64) = 0;                       // 7
};

// Every slot from 3 to 24 must stay in place so that get_CoreWebView2, the last entry, is reached
// at slot 25. The add_/remove_ pairs with loose parameters exist only for that.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;          // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;           // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;                // 5
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;                 // 6
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;      // 7
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;       // 8
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void*, void*) = 0;     // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(INT64) = 0;         // 10
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) = 0;    // 11
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;                   // 12
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void*, void*) = 0;    // 13
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(INT64) = 0;        // 14
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(void*, void*) = 0;              // 15
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(INT64) = 0;                  // 16
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(void*, void*) = 0;             // 17
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(INT64) = 0;                 // 18
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void*, void*) = 0; // 19
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(INT64) = 0;     // 20
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;    // 21
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;     // 22
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;     // 23
  // This Close is a runtime method separate from Release. ComRef::Reset only releases the
  // reference, so dropping a controller through ComRef never calls this.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                 // 24
  // This hands out the ICoreWebView2 through which navigation, scripts and web messages are
  // reached. A ComRef<ICoreWebView2>::Put() slot fits this out parameter.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;  // 25
};

// Only the navigation, script, message and process-failure entries carry real types. The other
// event pairs hold slots with loose parameters so that slots 15 to 35 keep their positions.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(void** settings) = 0;                          // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                                // 4
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                                  // 5
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;                  // 6
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(void*, void*) = 0;                   // 7
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(INT64) = 0;                       // 8
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(void*, void*) = 0;                       // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(INT64) = 0;                           // 10
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(void*, void*) = 0;                        // 11
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(INT64) = 0;                            // 12
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(void*, void*) = 0;                       // 13
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(INT64) = 0;                           // 14
  // The token filled here is the only handle for removing this handler later, through
  // remove_NavigationCompleted at slot 16.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                            EventRegistrationToken* token) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;  // 16
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(void*, void*) = 0;              // 17
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(INT64) = 0;                  // 18
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(void*, void*) = 0;             // 19
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(INT64) = 0;                 // 20
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(void*, void*) = 0;                  // 21
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(INT64) = 0;                      // 22
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(void*, void*) = 0;                  // 23
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(INT64) = 0;                      // 24
  // The same token pattern applies here: the value written goes back to remove_ProcessFailed at
  // slot 26.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;      // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;   // 26
  // The completion handler receives an id, and that id is what
  // RemoveScriptToExecuteOnDocumentCreated at slot 28 takes.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;    // 28
  // The script's result reaches the handler's Invoke as JSON text. This call itself returns only
  // an HRESULT, not the result.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  // This entry only holds its slot, which keeps Reload and the web message methods at slots 31 to
  // 35.
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(INT32, void*, void*) = 0;                    // 30
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                                               // 31
  // The JSON form and the plain-string form at slot 33 are separate slots, so choosing between
  // them means choosing the slot.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;         // 32
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;     // 33
  // The token written here goes back to remove_WebMessageReceived at slot 35.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;  // 34
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;  // 35
};

// Completion of ExecuteScript: the script's result as JSON, borrowed for the
// call.
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // A handler that needs the text after Invoke returns must copy it first, for example with
  // WideStringBuffer::Assign.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) = 0;  // 3
};

// Completion of AddScriptToExecuteOnDocumentCreated: the script's id,
// borrowed for the call.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // A caller that may later remove the script must copy this id before Invoke returns.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;  // 3
};

struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  // As a BOOL, any nonzero value means success, not only TRUE.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) = 0;              // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(INT32* webErrorStatus) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;      // 5
};

// Texts come back allocated by the runtime; the caller frees them with
// CoTaskMemFree.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // Each getter makes a separate allocation. A handler that reads two texts must free each one,
  // including on the path where the second getter fails.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;                     // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessage) = 0;    // 5
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  // The kind arrives as a plain INT32 rather than an enum type.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(INT32* processFailedKind) = 0;  // 3
};

struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  // Both pointers are borrowed for this call, as the identifiers' comment above states. Keeping
  // either one past Invoke requires an AddRef of its own.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // The args object and every text it hands out follow the borrowing and freeing rules stated
  // above.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  // The args object lives only for this Invoke, so its kind must be read before returning.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// Environment options, channel settings ({C48D539F-...}).
struct IEnvironmentOptionsChannels : IUnknown {
  // ChannelSearchKind and ReleaseChannels are both plain INT32 values, each with a get_/put_ pair
  // in adjacent slots.
  virtual HRESULT STDMETHODCALLTYPE get_ChannelSearchKind(INT32* value) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE put_ChannelSearchKind(INT32 value) = 0;   // 4
  virtual HRESULT STDMETHODCALLTYPE get_ReleaseChannels(INT32* value) = 0;    // 5
  virtual HRESULT STDMETHODCALLTYPE put_ReleaseChannels(INT32 value) = 0;     // 6
};

// Environment options, edge-view selector ({0EA2394C-...}).
struct IEnvironmentOptionsEdgeView : IUnknown {
  // Options reach the creation export as a plain IUnknown*, so this interface has to be obtained
  // through QueryInterface with IID_EnvironmentOptionsEdgeView.
  virtual HRESULT STDMETHODCALLTYPE get_Value(INT32* value) = 0;  // 3
};

// The client library's creation export.
using CreateWebViewEnvironmentWithOptionsInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    bool flag, INT32 runtimeKind, PCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
