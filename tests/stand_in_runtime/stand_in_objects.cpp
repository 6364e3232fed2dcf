// The environment, controller and view objects the stand-in hands out:
// reference-counted COM objects with the runtime's full vtable layout. The
// methods the library calls are journalled and answer as configured; every
// other method returns E_NOTIMPL.
#include "tests/stand_in_runtime/stand_in_runtime.h"

#include <string.h>

#include <new>

namespace stand_in {
namespace {

constexpr IID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool SameIid(REFIID a, const IID& b) { return memcmp(&a, &b, sizeof(IID)) == 0; }

// Reference counting shared by the three objects; `live` is the journal
// count of objects of that kind. Each live object is busy work, so the module
// stays loaded while a caller holds one.
template <typename Interface>
class Object : public Interface {
 public:
  explicit Object(LONG StandInJournal::*live) : live_(live) {
    BusyAcquire();
    Lock lock;
    ++(Journal().*live_);
  }
  virtual ~Object() {
    {
      Lock lock;
      --(Journal().*live_);
    }
    BusyRelease();
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG refs = InterlockedDecrement(&refs_);
    if (refs != 0) return static_cast<ULONG>(refs);
    {
      Lock lock;
      if (running_ > 0) {
        // The caller let go inside a call it made on this object: recorded,
        // and the object goes when the call returns instead of under it.
        releasedInside_ = true;
        Journal().releasedDuringCall = TRUE;
        return 0;
      }
    }
    delete this;
    return 0;
  }

 protected:
  // Marks one of the object's methods as running for its scope. Declared
  // first in a method, so it is the last thing the method does: when the
  // object's last reference went meanwhile, its destructor deletes it.
  class Running {
   public:
    explicit Running(Object* object) : object_(object) {
      Lock lock;
      ++object_->running_;
    }
    ~Running() {
      bool destroy;
      {
        Lock lock;
        destroy = --object_->running_ == 0 && object_->releasedInside_ && object_->refs_ == 0;
        if (destroy) object_->releasedInside_ = false;
      }
      if (destroy) delete object_;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    Object* object_;
  };

  // Answers IUnknown, and `own` when `answers`.
  HRESULT Answer(REFIID riid, void** object, const IID& own, bool answers) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (SameIid(riid, kIidUnknown) || (answers && SameIid(riid, own))) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }

 private:
  LONG refs_ = 1;
  LONG running_ = 0;            // methods running now (under Lock)
  bool releasedInside_ = false; // the last reference went while one ran (under Lock)
  LONG StandInJournal::*live_;
};

class View final : public Object<ICoreWebView2> {
 public:
  // Takes over the one reference of `content` (what its window shows).
  View(ViewContent* content, LONG creation)
      : Object(&StandInJournal::liveViews), creation_(creation), content_(content) {}
  ~View() override { ReleaseViewContent(content_); }

  ViewContent* Content() const { return content_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, IID_ICoreWebView2, true);
  }

  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    Running running(this);
    DispatchInside(kStandInDispatchNavigate);
    HRESULT result;
    {
      Lock lock;
      ++Journal().navigateCalls;
      CopyText(Journal().lastUri, uri);
      Journal().lastNavigateCreation = creation_;
      result = Config().navigateResult;
    }
    if (SUCCEEDED(result)) ShowNavigation(content_, uri);
    return result;
  }

  // A handler given here is never called: the library passes none.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript, IUnknown* handler) override {
    Running running(this);
    DispatchInside(kStandInDispatchExecuteScript);
    HRESULT result;
    {
      Lock lock;
      ++Journal().executeScriptCalls;
      CopyText(Journal().lastScript, javaScript);
      Journal().lastScriptHandlerWasNull = handler == nullptr;
      Journal().lastScriptCreation = creation_;
      result = Config().executeScriptResult;
    }
    if (SUCCEEDED(result)) ShowScript(content_, javaScript);
    return result;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override { return E_NOTIMPL; }

 private:
  LONG creation_;
  ViewContent* content_;
};

class Controller final : public Object<ICoreWebView2Controller> {
 public:
  // Takes over the one reference of `view`, and shows it in a child window
  // of `parentWindow`.
  Controller(View* view, LONG creation, HWND parentWindow)
      : Object(&StandInJournal::liveControllers), view_(view), creation_(creation) {
    CreateViewWindow(parentWindow, view_->Content());
  }
  // The window goes with the controller.
  ~Controller() override {
    CloseViewWindow(view_->Content());
    view_->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, IID_ICoreWebView2Controller, true);
  }

  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    Running running(this);
    DispatchInside(kStandInDispatchPutBounds);
    HRESULT result;
    {
      Lock lock;
      ++Journal().putBoundsCalls;
      Journal().lastBounds = bounds;
      Journal().lastBoundsCreation = creation_;
      result = Config().putBoundsResult;
    }
    if (SUCCEEDED(result)) PlaceViewWindow(view_->Content(), bounds);
    return result;
  }

  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) override {
    Running running(this);
    DispatchInside(kStandInDispatchGetCoreWebView2);
    HRESULT result;
    bool givesView;
    {
      Lock lock;
      ++Journal().getCoreWebView2Calls;
      result = Config().getCoreWebView2Result;
      givesView = SUCCEEDED(result) && !Config().getCoreWebView2GivesNull;
    }
    if (coreWebView2 == nullptr) return E_POINTER;
    *coreWebView2 = nullptr;
    if (givesView) {
      view_->AddRef();
      *coreWebView2 = view_;
    }
    return result;
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT, double) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MoveFocus(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_GotFocus(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(INT64) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }

 private:
  View* view_;
  LONG creation_;
};

class Environment final : public Object<ICoreWebView2Environment> {
 public:
  Environment(bool answersEnvironment, LONG creation)
      : Object(&StandInJournal::liveEnvironments), answersEnvironment_(answersEnvironment), creation_(creation) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, IID_ICoreWebView2Environment, answersEnvironment_);
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    Running running(this);
    // Before the request scope: what runs here is the host's code and earlier
    // requests' Invokes, not an answer to this request.
    DispatchInside(kStandInDispatchCreateController);
    RequestScope request;
    Delivery decided;
    decided.creation = creation_;
    HRESULT hr = S_OK;
    {
      Lock lock;
      StandInConfig& config = Config();
      if (TakeOne(config.controllerCreateFailCount)) {
        hr = FAILED(config.controllerCreateFailResult) ? config.controllerCreateFailResult : E_FAIL;
      } else if (handler == nullptr) {
        hr = E_POINTER;
      } else if (TakeOne(config.controllerReportFailCount)) {
        decided.errorCode = config.controllerReportResult;
      } else {
        decided.makeObject = true;
      }
    }
    if (SUCCEEDED(hr)) {
      auto* delivery = new (std::nothrow) Delivery(decided);
      if (delivery == nullptr) {
        hr = E_OUTOFMEMORY;
      } else {
        delivery->kind = kStandInControllerInvoke;
        delivery->controllerHandler = handler;
        delivery->requestingEnvironment = this;
        delivery->parentWindow = parentWindow;
        hr = Schedule(delivery);
      }
    }

    RecordControllerCall(StandInControllerCall{parentWindow, handler == nullptr, GetCurrentThreadId(), hr, creation_});
    return hr;
  }

  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(void*, int, LPCWSTR, LPCWSTR, void**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(void*, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(INT64) override { return E_NOTIMPL; }

 private:
  bool answersEnvironment_;
  LONG creation_;
};

}  // namespace

ICoreWebView2Environment* NewEnvironment(bool answersEnvironment, LONG creation) {
  return new (std::nothrow) Environment(answersEnvironment, creation);
}

ICoreWebView2Controller* NewController(LONG creation, HWND parentWindow) {
  ViewContent* content = NewViewContent();
  if (content == nullptr) return nullptr;
  View* view = new (std::nothrow) View(content, creation);
  if (view == nullptr) {
    ReleaseViewContent(content);
    return nullptr;
  }
  ICoreWebView2Controller* controller = new (std::nothrow) Controller(view, creation, parentWindow);
  if (controller == nullptr) view->Release();
  return controller;
}

}  // namespace stand_in
