// The stand-in's own view of the browser runtime's COM interfaces: the ones
// it implements (environment, controller, view, event arguments) and the ones
// it calls (the caller's completion and event handlers).
//
// Declared apart from the library's declarations on purpose. Each interface
// is a plain struct whose only member points at a table of function
// pointers, one per slot, and every slot's position is checked below against
// the slot numbers the runtime publishes. A slot typed or placed wrong on
// either side then fails to compile here or fails a test against the other
// side, instead of agreeing with itself.
//
// Everything lives in namespace stand_in_abi, so a test may include this
// beside the library's own declarations.
#pragma once

#include <windows.h>

#include <stddef.h>

namespace stand_in_abi {

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {B96D755E-0319-4E92-A296-23436F46A1FC}
inline constexpr IID kIidEnvironment = {0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
// {4D00C0D1-9434-4EB6-8078-8697A560334F}
inline constexpr IID kIidController = {0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
// {76ECEACB-0462-4D94-AC83-423A6793775E}
inline constexpr IID kIidView = {0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr IID kIidEnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr IID kIidControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
// {49511172-CC67-4BCA-9923-137112F4C4CC}
inline constexpr IID kIidExecuteScriptCompletedHandler = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
// {B99369F3-9B11-47B5-BC6F-8E7895FCEA17}
inline constexpr IID kIidAddScriptCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
// {D33A35BF-1C49-4F98-93AB-006E0533FE1C}
inline constexpr IID kIidNavigationCompletedEventHandler = {
    0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
// {57213F19-00E6-49FA-8E07-898EA01ECBD2}
inline constexpr IID kIidWebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
// {79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}
inline constexpr IID kIidProcessFailedEventHandler = {
    0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};
// {30D68B7D-20D9-4752-A9CA-EC8448FBB5C1}
inline constexpr IID kIidNavigationCompletedEventArgs = {
    0x30D68B7D, 0x20D9, 0x4752, {0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1}};
// {0F99A40C-E962-4207-9E92-E3D542EFF849}
inline constexpr IID kIidWebMessageReceivedEventArgs = {
    0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
// {8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}
inline constexpr IID kIidProcessFailedEventArgs = {
    0x8155A9A4, 0x1474, 0x4A86, {0x8C, 0xAE, 0x15, 0x1B, 0x0F, 0xA6, 0xB8, 0xCA}};

// A single INT64, checked below to be 8 bytes. The add_ slots fill it through a pointer, and the
// remove_ slots take it back by value.
struct EventRegistrationToken {
  INT64 value;
};

// Declared ahead so each slot table can name interfaces defined later, such as the View** that the
// Controller's get_CoreWebView2 fills before View's table exists.
struct Unknown;
struct Environment;
struct Controller;
struct View;
struct EnvironmentCompletedHandler;
struct ControllerCompletedHandler;
struct ExecuteScriptCompletedHandler;
struct AddScriptCompletedHandler;
struct NavigationCompletedEventHandler;
struct WebMessageReceivedEventHandler;
struct ProcessFailedEventHandler;
struct NavigationCompletedEventArgs;
struct WebMessageReceivedEventArgs;
struct ProcessFailedEventArgs;

// Slots 0 to 2 of every interface, taking the interface itself as `self`.
#define STAND_IN_UNKNOWN_SLOTS(Self)                                                \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self * self, REFIID riid, void** object); \
  ULONG(STDMETHODCALLTYPE* AddRef)(Self * self);                                    \
  ULONG(STDMETHODCALLTYPE* Release)(Self * self);

// An interface: a pointer to its slot table, and nothing else.
#define STAND_IN_INTERFACE(Name) \
  struct Name {                  \
    using Vtbl = Name##Vtbl;     \
    const Vtbl* vtbl;            \
  }

// Only IUnknown's three slots. The export uses Unknown for the environment options it receives,
// and it casts the completion handler to Unknown* when storing it in a delivery.
struct UnknownVtbl {
  STAND_IN_UNKNOWN_SLOTS(Unknown)
};
// Expands to a struct whose one field is a const pointer to UnknownVtbl, plus a Vtbl alias. A call
// therefore reads p->vtbl->Release(p), with the object passed explicitly as self.
STAND_IN_INTERFACE(Unknown);

// The environment's slots 3 to 7. Only controller creation is fully typed; the other slots keep
// their place and argument count with untyped void* where the interface is not declared here.
struct EnvironmentVtbl {
  STAND_IN_UNKNOWN_SLOTS(Environment)
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(Environment* self, HWND parentWindow,
                                                           ControllerCompletedHandler* handler);
  // Six untyped or plain arguments; its position, slot 4, is what is checked below.
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)(Environment* self, void*, INT32, LPCWSTR, LPCWSTR, void**);
  HRESULT(STDMETHODCALLTYPE* get_BrowserVersionString)(Environment* self, LPWSTR* versionInfo);
  // Like every add_ and remove_ pair here, add_ takes a handler and fills a token, and remove_
  // takes that token back by value.
  HRESULT(STDMETHODCALLTYPE* add_NewBrowserVersionAvailable)(Environment* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_NewBrowserVersionAvailable)(Environment* self, EventRegistrationToken);
};
STAND_IN_INTERFACE(Environment);

// The controller's slots 3 to 25, in the order checked below; a method added or dropped anywhere
// shifts every later slot and trips the end check.
struct ControllerVtbl {
  STAND_IN_UNKNOWN_SLOTS(Controller)
  HRESULT(STDMETHODCALLTYPE* get_IsVisible)(Controller* self, BOOL* isVisible);
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(Controller* self, BOOL isVisible);
  HRESULT(STDMETHODCALLTYPE* get_Bounds)(Controller* self, RECT* bounds);
  // RECT is passed by value here and in SetBoundsAndZoomFactor. Typing it as a pointer would still
  // compile on this side yet pass the wrong argument at the call.
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(Controller* self, RECT bounds);
  HRESULT(STDMETHODCALLTYPE* get_ZoomFactor)(Controller* self, double* zoomFactor);
  HRESULT(STDMETHODCALLTYPE* put_ZoomFactor)(Controller* self, double zoomFactor);
  HRESULT(STDMETHODCALLTYPE* add_ZoomFactorChanged)(Controller* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_ZoomFactorChanged)(Controller* self, EventRegistrationToken);
  // A RECT and a double are both passed by value in one call, slot 11.
  HRESULT(STDMETHODCALLTYPE* SetBoundsAndZoomFactor)(Controller* self, RECT bounds, double zoomFactor);
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(Controller* self, INT32 reason);
  HRESULT(STDMETHODCALLTYPE* add_MoveFocusRequested)(Controller* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_MoveFocusRequested)(Controller* self, EventRegistrationToken);
  HRESULT(STDMETHODCALLTYPE* add_GotFocus)(Controller* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_GotFocus)(Controller* self, EventRegistrationToken);
  HRESULT(STDMETHODCALLTYPE* add_LostFocus)(Controller* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_LostFocus)(Controller* self, EventRegistrationToken);
  HRESULT(STDMETHODCALLTYPE* add_AcceleratorKeyPressed)(Controller* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_AcceleratorKeyPressed)(Controller* self, EventRegistrationToken);
  // The parent window pair sits between the accelerator key events and
  // NotifyParentWindowPositionChanged, at slots 21 and 22.
  HRESULT(STDMETHODCALLTYPE* get_ParentWindow)(Controller* self, HWND* parentWindow);
  HRESULT(STDMETHODCALLTYPE* put_ParentWindow)(Controller* self, HWND parentWindow);
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(Controller* self);
  // Close is slot 24, just before the accessor for the view.
  HRESULT(STDMETHODCALLTYPE* Close)(Controller* self);
  // The last slot, 25; this is how a caller reaches the View from a controller.
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(Controller* self, View** coreWebView2);
};
STAND_IN_INTERFACE(Controller);

// The view's slots 3 to 35, the longest table here, asserted slot by slot below.
struct ViewVtbl {
  STAND_IN_UNKNOWN_SLOTS(View)
  HRESULT(STDMETHODCALLTYPE* get_Settings)(View* self, void** settings);
  HRESULT(STDMETHODCALLTYPE* get_Source)(View* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* Navigate)(View* self, LPCWSTR uri);
  HRESULT(STDMETHODCALLTYPE* NavigateToString)(View* self, LPCWSTR htmlContent);
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(View* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_NavigationStarting)(View* self, EventRegistrationToken);
  HRESULT(STDMETHODCALLTYPE* add_ContentLoading)(View* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_ContentLoading)(View* self, EventRegistrationToken);
  HRESULT(STDMETHODCALLTYPE* add_SourceChanged)(View* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_SourceChanged)(View* self, EventRegistrationToken);
  HRESULT(STDMETHODCALLTYPE* add_HistoryChanged)(View* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_HistoryChanged)(View* self, EventRegistrationToken);
  HRESULT(STDMETHODCALLTYPE* add_NavigationCompleted)(View* self, NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token);
  HRESULT(STDMETHODCALLTYPE* remove_NavigationCompleted)(View* self, EventRegistrationToken token);
  HRESULT(STDMETHODCALLTYPE* add_FrameNavigationStarting)(View* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_FrameNavigationStarting)(View* self, EventRegistrationToken);
  HRESULT(STDMETHODCALLTYPE* add_FrameNavigationCompleted)(View* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_FrameNavigationCompleted)(View* self, EventRegistrationToken);
  HRESULT(STDMETHODCALLTYPE* add_ScriptDialogOpening)(View* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_ScriptDialogOpening)(View* self, EventRegistrationToken);
  HRESULT(STDMETHODCALLTYPE* add_PermissionRequested)(View* self, void*, EventRegistrationToken*);
  HRESULT(STDMETHODCALLTYPE* remove_PermissionRequested)(View* self, EventRegistrationToken);
  // The process-failure event, slots 25 and 26; its handler receives ProcessFailedEventArgs
  // carrying the kind.
  HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)(View* self, ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token);
  HRESULT(STDMETHODCALLTYPE* remove_ProcessFailed)(View* self, EventRegistrationToken token);
  // Completes through AddScriptCompletedHandler with an id string;
  // RemoveScriptToExecuteOnDocumentCreated takes such an id.
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)(View* self, LPCWSTR javaScript,
                                                                  AddScriptCompletedHandler* handler);
  HRESULT(STDMETHODCALLTYPE* RemoveScriptToExecuteOnDocumentCreated)(View* self, LPCWSTR id);
  // The script's result comes back as JSON text through ExecuteScriptCompletedHandler, slot 29.
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)(View* self, LPCWSTR javaScript, ExecuteScriptCompletedHandler* handler);
  HRESULT(STDMETHODCALLTYPE* CapturePreview)(View* self, INT32, void*, void*);
  HRESULT(STDMETHODCALLTYPE* Reload)(View* self);
  // Host-to-page messages, as JSON or as a plain string, slots 32 and 33.
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(View* self, LPCWSTR webMessageAsJson);
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsString)(View* self, LPCWSTR webMessageAsString);
  // Page-to-host messages; slots 34 and 35 close the table.
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)(View* self, WebMessageReceivedEventHandler* handler,
                                                     EventRegistrationToken* token);
  HRESULT(STDMETHODCALLTYPE* remove_WebMessageReceived)(View* self, EventRegistrationToken token);
};
STAND_IN_INTERFACE(View);

// The caller's handlers: one method after IUnknown's, slot 3.
struct EnvironmentCompletedHandlerVtbl {
  // Invoke receives an error code and the created environment. The export can be configured to
  // report a failure code with or without an object, so the handler must not infer one from the
  // other.
  STAND_IN_UNKNOWN_SLOTS(EnvironmentCompletedHandler)
  HRESULT(STDMETHODCALLTYPE* Invoke)(EnvironmentCompletedHandler* self, HRESULT errorCode, Environment* created);
};
STAND_IN_INTERFACE(EnvironmentCompletedHandler);

struct ControllerCompletedHandlerVtbl {
  // Same shape as above, for controller creation started by the environment's slot 3.
  STAND_IN_UNKNOWN_SLOTS(ControllerCompletedHandler)
  HRESULT(STDMETHODCALLTYPE* Invoke)(ControllerCompletedHandler* self, HRESULT errorCode, Controller* created);
};
STAND_IN_INTERFACE(ControllerCompletedHandler);

struct ExecuteScriptCompletedHandlerVtbl {
  // Receives the error code and the script result as JSON text.
  STAND_IN_UNKNOWN_SLOTS(ExecuteScriptCompletedHandler)
  HRESULT(STDMETHODCALLTYPE* Invoke)(ExecuteScriptCompletedHandler* self, HRESULT errorCode,
                                     LPCWSTR resultObjectAsJson);
};
STAND_IN_INTERFACE(ExecuteScriptCompletedHandler);

struct AddScriptCompletedHandlerVtbl {
  // Receives the error code and the id of the added script.
  STAND_IN_UNKNOWN_SLOTS(AddScriptCompletedHandler)
  HRESULT(STDMETHODCALLTYPE* Invoke)(AddScriptCompletedHandler* self, HRESULT errorCode, LPCWSTR id);
};
STAND_IN_INTERFACE(AddScriptCompletedHandler);

struct NavigationCompletedEventHandlerVtbl {
  // Event handlers receive the sending View and the event's arguments, not an error code.
  STAND_IN_UNKNOWN_SLOTS(NavigationCompletedEventHandler)
  HRESULT(STDMETHODCALLTYPE* Invoke)(NavigationCompletedEventHandler* self, View* sender,
                                     NavigationCompletedEventArgs* args);
};
STAND_IN_INTERFACE(NavigationCompletedEventHandler);

struct WebMessageReceivedEventHandlerVtbl {
  // Handler for messages that the test controls post from the page side.
  STAND_IN_UNKNOWN_SLOTS(WebMessageReceivedEventHandler)
  HRESULT(STDMETHODCALLTYPE* Invoke)(WebMessageReceivedEventHandler* self, View* sender,
                                     WebMessageReceivedEventArgs* args);
};
STAND_IN_INTERFACE(WebMessageReceivedEventHandler);

struct ProcessFailedEventHandlerVtbl {
  // Handler for process failures that the test controls raise on the views.
  STAND_IN_UNKNOWN_SLOTS(ProcessFailedEventHandler)
  HRESULT(STDMETHODCALLTYPE* Invoke)(ProcessFailedEventHandler* self, View* sender, ProcessFailedEventArgs* args);
};
STAND_IN_INTERFACE(ProcessFailedEventHandler);

// Event arguments, lent to the handler's Invoke.
struct NavigationCompletedEventArgsVtbl {
  STAND_IN_UNKNOWN_SLOTS(NavigationCompletedEventArgs)
  HRESULT(STDMETHODCALLTYPE* get_IsSuccess)(NavigationCompletedEventArgs* self, BOOL* isSuccess);
  HRESULT(STDMETHODCALLTYPE* get_WebErrorStatus)(NavigationCompletedEventArgs* self, INT32* webErrorStatus);
  HRESULT(STDMETHODCALLTYPE* get_NavigationId)(NavigationCompletedEventArgs* self, UINT64* navigationId);
};
STAND_IN_INTERFACE(NavigationCompletedEventArgs);

struct WebMessageReceivedEventArgsVtbl {
  STAND_IN_UNKNOWN_SLOTS(WebMessageReceivedEventArgs)
  HRESULT(STDMETHODCALLTYPE* get_Source)(WebMessageReceivedEventArgs* self, LPWSTR* source);
  HRESULT(STDMETHODCALLTYPE* get_WebMessageAsJson)(WebMessageReceivedEventArgs* self, LPWSTR* webMessageAsJson);
  // The "Try" form is its own slot, 5, distinct from the JSON getter at slot 4.
  HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(WebMessageReceivedEventArgs* self, LPWSTR* webMessageAsString);
};
STAND_IN_INTERFACE(WebMessageReceivedEventArgs);

struct ProcessFailedEventArgsVtbl {
  STAND_IN_UNKNOWN_SLOTS(ProcessFailedEventArgs)
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)(ProcessFailedEventArgs* self, INT32* processFailedKind);
};
STAND_IN_INTERFACE(ProcessFailedEventArgs);

#undef STAND_IN_INTERFACE
#undef STAND_IN_UNKNOWN_SLOTS

// The client library's creation export.
using CreationExportFn = HRESULT(STDMETHODCALLTYPE*)(bool flag, INT32 runtimeKind, PCWSTR userDataFolder,
                                                    Unknown* environmentOptions, EnvironmentCompletedHandler* handler);

// Slot numbers as the runtime publishes them: 0 to 2 are IUnknown's.
#define STAND_IN_SLOT(Vtbl, Name, Slot) \
  static_assert(offsetof(Vtbl, Name) / sizeof(void*) == (Slot), #Vtbl "::" #Name " must be slot " #Slot)
// A table holds nothing but its slots, the last of them `Last`.
#define STAND_IN_SLOTS_END(Vtbl, Last) \
  static_assert(sizeof(Vtbl) / sizeof(void*) == (Last) + 1, #Vtbl " must end at slot " #Last)

// The slot number is the byte offset divided by the pointer size. On a 64-bit build, AddRef sits
// at offset 8, and 8 / 8 gives slot 1.
STAND_IN_SLOT(UnknownVtbl, QueryInterface, 0);
STAND_IN_SLOT(UnknownVtbl, AddRef, 1);
STAND_IN_SLOT(UnknownVtbl, Release, 2);
// The end check divides the table's size by the pointer size. UnknownVtbl is 24 bytes on a 64-bit
// build, and 24 / 8 = 3 = 2 + 1, so no stray field can hide after Release.
STAND_IN_SLOTS_END(UnknownVtbl, 2);

// The environment's methods start at 3 because slots 0 to 2 come from STAND_IN_UNKNOWN_SLOTS.
STAND_IN_SLOT(EnvironmentVtbl, CreateCoreWebView2Controller, 3);
STAND_IN_SLOT(EnvironmentVtbl, CreateWebResourceResponse, 4);
STAND_IN_SLOT(EnvironmentVtbl, get_BrowserVersionString, 5);
STAND_IN_SLOT(EnvironmentVtbl, add_NewBrowserVersionAvailable, 6);
STAND_IN_SLOT(EnvironmentVtbl, remove_NewBrowserVersionAvailable, 7);
// Ending at 7 means exactly eight pointers in the table.
STAND_IN_SLOTS_END(EnvironmentVtbl, 7);

// Every controller method is pinned, so a swapped pair such as get_ and put_ fails here instead of
// calling the wrong method.
STAND_IN_SLOT(ControllerVtbl, get_IsVisible, 3);
STAND_IN_SLOT(ControllerVtbl, put_IsVisible, 4);
STAND_IN_SLOT(ControllerVtbl, get_Bounds, 5);
STAND_IN_SLOT(ControllerVtbl, put_Bounds, 6);
STAND_IN_SLOT(ControllerVtbl, get_ZoomFactor, 7);
STAND_IN_SLOT(ControllerVtbl, put_ZoomFactor, 8);
STAND_IN_SLOT(ControllerVtbl, add_ZoomFactorChanged, 9);
STAND_IN_SLOT(ControllerVtbl, remove_ZoomFactorChanged, 10);
STAND_IN_SLOT(ControllerVtbl, SetBoundsAndZoomFactor, 11);
STAND_IN_SLOT(ControllerVtbl, MoveFocus, 12);
STAND_IN_SLOT(ControllerVtbl, add_MoveFocusRequested, 13);
STAND_IN_SLOT(ControllerVtbl, remove_MoveFocusRequested, 14);
STAND_IN_SLOT(ControllerVtbl, add_GotFocus, 15);
STAND_IN_SLOT(ControllerVtbl, remove_GotFocus, 16);
STAND_IN_SLOT(ControllerVtbl, add_LostFocus, 17);
STAND_IN_SLOT(ControllerVtbl, remove_LostFocus, 18);
STAND_IN_SLOT(ControllerVtbl, add_AcceleratorKeyPressed, 19);
STAND_IN_SLOT(ControllerVtbl, remove_AcceleratorKeyPressed, 20);
STAND_IN_SLOT(ControllerVtbl, get_ParentWindow, 21);
STAND_IN_SLOT(ControllerVtbl, put_ParentWindow, 22);
STAND_IN_SLOT(ControllerVtbl, NotifyParentWindowPositionChanged, 23);
STAND_IN_SLOT(ControllerVtbl, Close, 24);
STAND_IN_SLOT(ControllerVtbl, get_CoreWebView2, 25);
// Twenty-six pointers in all, which is 208 bytes on a 64-bit build.
STAND_IN_SLOTS_END(ControllerVtbl, 25);

// The view's 33 methods, each pinned to its own slot.
STAND_IN_SLOT(ViewVtbl, get_Settings, 3);
STAND_IN_SLOT(ViewVtbl, get_Source, 4);
STAND_IN_SLOT(ViewVtbl, Navigate, 5);
STAND_IN_SLOT(ViewVtbl, NavigateToString, 6);
STAND_IN_SLOT(ViewVtbl, add_NavigationStarting, 7);
STAND_IN_SLOT(ViewVtbl, remove_NavigationStarting, 8);
STAND_IN_SLOT(ViewVtbl, add_ContentLoading, 9);
STAND_IN_SLOT(ViewVtbl, remove_ContentLoading, 10);
STAND_IN_SLOT(ViewVtbl, add_SourceChanged, 11);
STAND_IN_SLOT(ViewVtbl, remove_SourceChanged, 12);
STAND_IN_SLOT(ViewVtbl, add_HistoryChanged, 13);
STAND_IN_SLOT(ViewVtbl, remove_HistoryChanged, 14);
STAND_IN_SLOT(ViewVtbl, add_NavigationCompleted, 15);
STAND_IN_SLOT(ViewVtbl, remove_NavigationCompleted, 16);
STAND_IN_SLOT(ViewVtbl, add_FrameNavigationStarting, 17);
STAND_IN_SLOT(ViewVtbl, remove_FrameNavigationStarting, 18);
STAND_IN_SLOT(ViewVtbl, add_FrameNavigationCompleted, 19);
STAND_IN_SLOT(ViewVtbl, remove_FrameNavigationCompleted, 20);
STAND_IN_SLOT(ViewVtbl, add_ScriptDialogOpening, 21);
STAND_IN_SLOT(ViewVtbl, remove_ScriptDialogOpening, 22);
STAND_IN_SLOT(ViewVtbl, add_PermissionRequested, 23);
STAND_IN_SLOT(ViewVtbl, remove_PermissionRequested, 24);
STAND_IN_SLOT(ViewVtbl, add_ProcessFailed, 25);
STAND_IN_SLOT(ViewVtbl, remove_ProcessFailed, 26);
STAND_IN_SLOT(ViewVtbl, AddScriptToExecuteOnDocumentCreated, 27);
STAND_IN_SLOT(ViewVtbl, RemoveScriptToExecuteOnDocumentCreated, 28);
STAND_IN_SLOT(ViewVtbl, ExecuteScript, 29);
STAND_IN_SLOT(ViewVtbl, CapturePreview, 30);
STAND_IN_SLOT(ViewVtbl, Reload, 31);
STAND_IN_SLOT(ViewVtbl, PostWebMessageAsJson, 32);
STAND_IN_SLOT(ViewVtbl, PostWebMessageAsString, 33);
STAND_IN_SLOT(ViewVtbl, add_WebMessageReceived, 34);
STAND_IN_SLOT(ViewVtbl, remove_WebMessageReceived, 35);
// Thirty-six pointers, ending with remove_WebMessageReceived.
STAND_IN_SLOTS_END(ViewVtbl, 35);

// Each handler has Invoke at slot 3 and nothing after it, so every handler table is four pointers.
STAND_IN_SLOT(EnvironmentCompletedHandlerVtbl, Invoke, 3);
STAND_IN_SLOTS_END(EnvironmentCompletedHandlerVtbl, 3);
STAND_IN_SLOT(ControllerCompletedHandlerVtbl, Invoke, 3);
STAND_IN_SLOTS_END(ControllerCompletedHandlerVtbl, 3);
STAND_IN_SLOT(ExecuteScriptCompletedHandlerVtbl, Invoke, 3);
STAND_IN_SLOTS_END(ExecuteScriptCompletedHandlerVtbl, 3);
STAND_IN_SLOT(AddScriptCompletedHandlerVtbl, Invoke, 3);
STAND_IN_SLOTS_END(AddScriptCompletedHandlerVtbl, 3);
STAND_IN_SLOT(NavigationCompletedEventHandlerVtbl, Invoke, 3);
STAND_IN_SLOTS_END(NavigationCompletedEventHandlerVtbl, 3);
STAND_IN_SLOT(WebMessageReceivedEventHandlerVtbl, Invoke, 3);
STAND_IN_SLOTS_END(WebMessageReceivedEventHandlerVtbl, 3);
STAND_IN_SLOT(ProcessFailedEventHandlerVtbl, Invoke, 3);
STAND_IN_SLOTS_END(ProcessFailedEventHandlerVtbl, 3);

// Event argument getters follow the same pattern, starting at slot 3.
STAND_IN_SLOT(NavigationCompletedEventArgsVtbl, get_IsSuccess, 3);
STAND_IN_SLOT(NavigationCompletedEventArgsVtbl, get_WebErrorStatus, 4);
STAND_IN_SLOT(NavigationCompletedEventArgsVtbl, get_NavigationId, 5);
STAND_IN_SLOTS_END(NavigationCompletedEventArgsVtbl, 5);
STAND_IN_SLOT(WebMessageReceivedEventArgsVtbl, get_Source, 3);
STAND_IN_SLOT(WebMessageReceivedEventArgsVtbl, get_WebMessageAsJson, 4);
STAND_IN_SLOT(WebMessageReceivedEventArgsVtbl, TryGetWebMessageAsString, 5);
STAND_IN_SLOTS_END(WebMessageReceivedEventArgsVtbl, 5);
// The shortest table after IUnknown's: one getter, so four pointers.
STAND_IN_SLOT(ProcessFailedEventArgsVtbl, get_ProcessFailedKind, 3);
STAND_IN_SLOTS_END(ProcessFailedEventArgsVtbl, 3);

#undef STAND_IN_SLOT
#undef STAND_IN_SLOTS_END

// The token is one signed 64-bit field, passed by value.
static_assert(sizeof(EventRegistrationToken) == 8);
// An interface pointer is a pointer to its table and nothing more.
static_assert(sizeof(View) == sizeof(void*));

}  // namespace stand_in_abi
