// The environment, controller and view objects the stand-in hands out, and
// the event argument objects it lends: reference-counted COM objects laid out
// by the stand-in's own slot tables (stand_in_interfaces.h). The methods the
// library calls are journalled and answer as configured; every other slot
// returns E_NOTIMPL.
#include "tests/stand_in_runtime/stand_in_runtime.h"

#include <string.h>
#include <wchar.h>

#include <new>

namespace stand_in {
namespace {

// Compares the two GUIDs byte for byte, so they match only when all sizeof(IID) bytes are equal;
// Answer uses it to decide which interfaces QueryInterface hands out.
bool SameIid(REFIID a, const IID& b) { return memcmp(&a, &b, sizeof(IID)) == 0; }

// A slot whose work is a member function: the table entry receives the
// interface pointer and calls the member on the object behind it.
template <typename Interface, auto Method>
struct Slot;
// The partial specialization takes Class, Result and Args from the member pointer's own type. Each
// method therefore gets one Call with the plain signature its table slot expects: the interface
// pointer first, then the member's arguments. For example, &ViewObject::Navigate yields HRESULT
// Call(View*, LPCWSTR).
template <typename Interface, typename Class, typename Result, typename... Args, Result (Class::*Method)(Args...)>
struct Slot<Interface, Method> {
  static Result STDMETHODCALLTYPE Call(Interface* self, Args... args) {
    // The static_cast down from Interface* holds because every Class here derives from its
    // Interface through Object, and a table is used only by the class named in its STAND_IN_METHOD
    // entries.
    return (static_cast<Class*>(self)->*Method)(args...);
  }
};
// Class::Interface is the alias Object declares, so the slot's first parameter is always the
// interface that the class's own table belongs to.
#define STAND_IN_METHOD(Class, Method) &Slot<Class::Interface, &Class::Method>::Call

// Fills a slot the stand-in does not implement.
template <typename Self, typename... Args>
HRESULT STDMETHODCALLTYPE NotImplemented(Self*, Args...) {
  // Slot argument types are deduced from the function-pointer type of the table member being
  // initialized. One template therefore fills any slot that returns HRESULT, whatever its
  // parameters.
  return E_NOTIMPL;
}

// Reference counting shared by the objects; `live` is the journal count of
// objects of that kind. Each live object is busy work, so the module stays
// loaded while a caller holds one.
template <typename Derived, typename InterfaceType>
class Object : public InterfaceType {
 public:
  using Interface = InterfaceType;

  // The object starts with one reference, owned by whoever called new. The constructor installs
  // the table, takes a busy hold, then counts the object in the journal counter that `live` names,
  // under Lock.
  Object(const typename Interface::Vtbl* vtbl, LONG StandInJournal::*live, const IID& own)
      : live_(live), own_(own) {
    this->vtbl = vtbl;
    BusyAcquire();
    Lock lock;
    // `live_` is a member pointer such as &StandInJournal::liveViews, so one template keeps a
    // separate live count per kind. All three event-argument classes share liveEventArgs.
    ++(Journal().*live_);
  }
  // Undoes the constructor in reverse order. The journal count drops under Lock first, and the
  // busy hold taken by BusyAcquire is given back last.
  ~Object() {
    {
      Lock lock;
      --(Journal().*live_);
    }
    BusyRelease();
  }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // The cast is only valid for a pointer to the interface base of a real Derived. Deleting through
  // From() runs Derived's destructor, and with it Object's.
  static Derived* From(Interface* self) { return static_cast<Derived*>(self); }
  Interface* AsInterface() { return this; }

  // The IUnknown slots of every table.
  static HRESULT STDMETHODCALLTYPE QueryInterface(Interface* self, REFIID riid, void** object) {
    return From(self)->Answer(riid, object);
  }
  static ULONG STDMETHODCALLTYPE AddRef(Interface* self) {
    // Interlocked, so references may be taken from any thread. Returns the new count.
    return static_cast<ULONG>(InterlockedIncrement(&From(self)->refs_));
  }
  static ULONG STDMETHODCALLTYPE Release(Interface* self) { return From(self)->ReleaseObject(); }

  // Takes a reference unless the last one has gone (for finding live objects
  // from a list that a concurrent last release may not have left yet).
  bool TryAddRef() {
    // Retries until the count it read is still current. Suppose refs_ is 1 and another thread's
    // Release drops it to 0 before the compare-exchange. The exchange then sees 0, not 1, and
    // fails; the loop rereads 0 and returns false. An object whose count has reached zero is never
    // revived.
    for (LONG refs = refs_; refs > 0; refs = refs_) {
      if (InterlockedCompareExchange(&refs_, refs + 1, refs) == refs) return true;
    }
    return false;
  }
  ULONG ReleaseObject() {
    // Any count other than zero is returned as is. Only the release that reaches zero goes on to
    // the Lock and the running_ check.
    const LONG refs = InterlockedDecrement(&refs_);
    if (refs != 0) return static_cast<ULONG>(refs);
    {
      Lock lock;
      // running_ is only read here under Lock, and Running changes it under the same Lock. So the
      // choice between deleting now and deferring cannot interleave with a method entering or
      // leaving.
      if (running_ > 0) {
        // The caller let go inside a call it made on this object: recorded,
        // and the object goes when the call returns instead of under it.
        releasedInside_ = true;
        Journal().releasedDuringCall = TRUE;
        return 0;
      }
    }
    // No method of the object is on the stack, so it is destroyed at once and the caller sees 0.
    delete From(this);
    return 0;
  }

 protected:
  // Whether QueryInterface answers the object's own interface.
  bool answersOwn_ = true;

  // Marks one of the object's methods as running for its scope. Declared
  // first in a method, so it is the last thing the method does: when the
  // object's last reference went meanwhile, its destructor deletes it.
  class Running {
   public:
    // Counts one running method. Because running_ is a count, nested calls (a handler calling back
    // into the same object during an Invoke) are counted too, and only the outermost exit can
    // delete.
    explicit Running(Object* object) : object_(object) {
      Lock lock;
      ++object_->running_;
    }
    ~Running() {
      bool destroy;
      {
        Lock lock;
        // Deletes only when three things hold: this was the last running method, the last
        // reference went while it ran, and no reference came back. releasedInside_ is cleared
        // before unlocking, so no other Running deletes the object a second time.
        destroy = --object_->running_ == 0 && object_->releasedInside_ && object_->refs_ == 0;
        if (destroy) object_->releasedInside_ = false;
      }
      // The delete happens after the Lock is released, so the destructors run without it. They
      // take Lock themselves.
      if (destroy) delete From(object_);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    // The object whose method is running. It must stay valid until this destructor, which the
    // deferral in ReleaseObject ensures.
    Object* object_;
  };

 private:
  HRESULT Answer(REFIID riid, void** object) {
    // A null out pointer fails before anything is written. Any other out pointer is cleared first,
    // so a refused interface leaves it null.
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // IUnknown is always answered. The object's own IID is answered only while answersOwn_ is set,
    // which EnvironmentObject can turn off. Both answers give the same pointer and take a
    // reference for the caller.
    if (SameIid(riid, kIidUnknown) || (answersOwn_ && SameIid(riid, own_))) {
      *object = AsInterface();
      InterlockedIncrement(&refs_);
      return S_OK;
    }
    return E_NOINTERFACE;
  }

  // Starts at 1 for the creator's reference. It is volatile LONG because it goes to the
  // Interlocked functions, and TryAddRef rereads it on every pass of its loop.
  volatile LONG refs_ = 1;
  LONG running_ = 0;             // methods running now (under Lock)
  bool releasedInside_ = false;  // the last reference went while one ran (under Lock)
  // Set once at construction. The destructor decrements the same counter the constructor
  // incremented.
  LONG StandInJournal::*live_;
  // A reference to the IID passed at construction, so that IID object must outlive this object.
  // The constructors here pass the namespace-level kIid constants.
  const IID& own_;
};

// Fills the three IUnknown slots, which come first in every table. C++ designated initializers
// must follow declaration order, so each table below lists its slots in the order its Vtbl
// declares them.
#define STAND_IN_UNKNOWN(Class) \
  .QueryInterface = &Class::QueryInterface, .AddRef = &Class::AddRef, .Release = &Class::Release

// ---- Event arguments, lent to a handler's Invoke ----

class NavigationArgs final : public Object<NavigationArgs, NavigationCompletedEventArgs> {
 public:
  explicit NavigationArgs(const EventData& data);
  // Each getter fails with E_POINTER on a null out pointer. Otherwise it copies the value the
  // delivery carried, and repeated calls give the same answer.
  HRESULT get_IsSuccess(BOOL* isSuccess) {
    if (isSuccess == nullptr) return E_POINTER;
    *isSuccess = isSuccess_;
    return S_OK;
  }
  HRESULT get_WebErrorStatus(INT32* status) {
    if (status == nullptr) return E_POINTER;
    *status = webErrorStatus_;
    return S_OK;
  }
  HRESULT get_NavigationId(UINT64* id) {
    if (id == nullptr) return E_POINTER;
    *id = navigationId_;
    return S_OK;
  }

 private:
  // Copied from the delivery's EventData at construction, so these values do not depend on the
  // delivery living on.
  BOOL isSuccess_;
  INT32 webErrorStatus_;
  UINT64 navigationId_;
};

const NavigationCompletedEventArgsVtbl kNavigationArgsVtbl = {
    STAND_IN_UNKNOWN(NavigationArgs),
    .get_IsSuccess = STAND_IN_METHOD(NavigationArgs, get_IsSuccess),
    .get_WebErrorStatus = STAND_IN_METHOD(NavigationArgs, get_WebErrorStatus),
    .get_NavigationId = STAND_IN_METHOD(NavigationArgs, get_NavigationId),
};

// Copies the three navigation values. Navigated fills them with the new navigation id and its
// success or web error status.
NavigationArgs::NavigationArgs(const EventData& data)
    : Object(&kNavigationArgsVtbl, &StandInJournal::liveEventArgs, kIidNavigationCompletedEventArgs),
      isSuccess_(data.isSuccess),
      webErrorStatus_(data.webErrorStatus),
      navigationId_(data.navigationId) {}

// Borrows the delivery's texts: the arguments live only for the Invokes of
// that delivery, unless a handler keeps them, and then they copy nothing
// they would lose (see Detach).
class MessageArgs final : public Object<MessageArgs, WebMessageReceivedEventArgs> {
 public:
  // Takes non-const data because it moves the three texts out of the delivery.
  explicit MessageArgs(EventData& data);
  // Frees the three texts the constructor took over. Any of them may be null, since string_ is
  // null whenever the message had no string value.
  ~MessageArgs() {
    FreeText(source_);
    FreeText(json_);
    FreeText(string_);
  }
  // Both getters return a fresh copy on each call, so the texts the object owns stay with it until
  // it is destroyed.
  HRESULT get_Source(LPWSTR* source) { return Give(source_, source); }
  HRESULT get_WebMessageAsJson(LPWSTR* json) { return Give(json_, json); }
  HRESULT TryGetWebMessageAsString(LPWSTR* text) {
    if (text == nullptr) return E_POINTER;
    *text = nullptr;
    // The out pointer was already cleared above, so a message without a string value returns
    // E_INVALIDARG with a null result.
    if (string_ == nullptr) return E_INVALIDARG;  // the message is not a string
    return Give(string_, text);
  }

 private:
  // Null `to` gives E_POINTER. A copy that comes back null is reported as E_OUTOFMEMORY, with *to
  // left null.
  static HRESULT Give(const wchar_t* from, LPWSTR* to) {
    if (to == nullptr) return E_POINTER;
    *to = NewCoTaskText(from);
    return *to != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  // Owned by this object and freed in its destructor. PagePosts makes sure source and json are
  // non-null before it schedules a delivery; stringValue may be null.
  wchar_t* source_;
  wchar_t* json_;
  wchar_t* string_;
};

const WebMessageReceivedEventArgsVtbl kMessageArgsVtbl = {
    STAND_IN_UNKNOWN(MessageArgs),
    .get_Source = STAND_IN_METHOD(MessageArgs, get_Source),
    .get_WebMessageAsJson = STAND_IN_METHOD(MessageArgs, get_WebMessageAsJson),
    .TryGetWebMessageAsString = STAND_IN_METHOD(MessageArgs, TryGetWebMessageAsString),
};

// Takes over the texts of `data` (a handler may keep the arguments after the
// delivery has gone).
MessageArgs::MessageArgs(EventData& data)
    : Object(&kMessageArgsVtbl, &StandInJournal::liveEventArgs, kIidWebMessageReceivedEventArgs),
      source_(data.source),
      json_(data.json),
      string_(data.stringValue) {
  // The pointers in the delivery are cleared so that only this object frees the texts.
  // DeliverEvent builds one MessageArgs per delivery, so the texts are moved exactly once, even
  // when the delivery's handlers are invoked twice.
  data.source = nullptr;
  data.json = nullptr;
  data.stringValue = nullptr;
}

class ProcessArgs final : public Object<ProcessArgs, ProcessFailedEventArgs> {
 public:
  explicit ProcessArgs(const EventData& data);
  HRESULT get_ProcessFailedKind(INT32* kind) {
    // The check on kind comes first, so a null out pointer gives E_POINTER even for the unreadable
    // kind.
    if (kind == nullptr) return E_POINTER;
    // A runtime that cannot tell the kind: the call fails, the out value is
    // left as the caller had it.
    if (kind_ == kStandInUnreadableProcessFailedKind) return E_FAIL;
    *kind = kind_;
    return S_OK;
  }

 private:
  // The kind from the delivery. It may be kStandInUnreadableProcessFailedKind, which
  // get_ProcessFailedKind refuses to report.
  INT32 kind_;
};

const ProcessFailedEventArgsVtbl kProcessArgsVtbl = {
    STAND_IN_UNKNOWN(ProcessArgs),
    .get_ProcessFailedKind = STAND_IN_METHOD(ProcessArgs, get_ProcessFailedKind),
};

ProcessArgs::ProcessArgs(const EventData& data)
    : Object(&kProcessArgsVtbl, &StandInJournal::liveEventArgs, kIidProcessFailedEventArgs),
      kind_(data.processFailedKind) {}

// ---- The view ----

StandInEventKind EventOf(StandInInvokeKind kind) {
  // Maps the three event invoke kinds to their events. Every other kind falls to navigation
  // completed; the callers here pass only the three event kinds.
  switch (kind) {
    case kStandInWebMessageReceivedInvoke: return kStandInWebMessageReceivedEvent;
    case kStandInProcessFailedInvoke: return kStandInProcessFailedEvent;
    default: return kStandInNavigationCompletedEvent;
  }
}

// Registration tokens are unique across views, so a token given to the
// wrong view or the wrong event is never found.
LONG64 g_lastToken = 0x5100;
LONG g_lastScriptId = 0;

class ViewObject;
// A view made while all 64 slots are taken is never entered in g_views. It still works, but
// ViewsOfThisThread cannot find it.
constexpr int kMaxViews = 64;
// Live views, for the control exports that act on them (under Lock).
ViewObject* g_views[kMaxViews];

// Keeps the state one view shares between its methods under Lock: the current address and title,
// event registrations, document scripts and deliveries not yet answered. Each implemented method
// journals the call first, then takes its result from Config. If that result fails, it returns
// before anything is shown or scheduled. Otherwise it updates the view content and may schedule
// deliveries that reach handlers later.
class ViewObject final : public Object<ViewObject, View> {
 public:
  ViewObject(ViewContent* content, LONG creation);
  ~ViewObject();

  ViewContent* Content() const { return content_; }
  // The thread that constructed the view. ViewsOfThisThread matches on it.
  DWORD ThreadId() const { return threadId_; }
  LONG Creation() const { return creation_; }
  // Whether `object` is this view or its controller (compared, never used).
  bool Is(const void* object) const {
    // controller_ stays null until SetController runs, and a null object never matches it, so
    // before then only the view pointer itself matches.
    return object == static_cast<const View*>(this) || (object != nullptr && object == controller_);
  }
  // Called once, from the ControllerObject constructor, with that controller's interface pointer.
  void SetController(const void* controller) { controller_ = controller; }

  // source_ is copied under Lock because Navigated swaps it and frees the old text outside the
  // Lock. Reading it unlocked could read freed memory. A view that never navigated reports
  // kStandInBlankSource.
  HRESULT get_Source(LPWSTR* uri) {
    Running running(this);
    if (uri == nullptr) return E_POINTER;
    wchar_t* source;
    {
      Lock lock;
      source = NewText(source_);
    }
    *uri = NewCoTaskText(source != nullptr ? source : kStandInBlankSource);
    FreeText(source);
    return *uri != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT Navigate(LPCWSTR uri) {
    Running running(this);
    // DispatchInside runs before RequestScope, in the same order CreateCoreWebView2Controller uses
    // and explains.
    DispatchInside(kStandInDispatchNavigate);
    RequestScope request;
    HRESULT result;
    {
      Lock lock;
      // The call is journalled before the configured result is checked, so refused calls are
      // counted too.
      ++Journal().navigateCalls;
      CopyText(Journal().lastUri, uri);
      Journal().lastNavigateCreation = creation_;
      result = Config().navigateResult;
    }
    if (FAILED(result)) return result;
    ShowNavigation(content_, uri);
    // An address with the failing prefix still makes the call succeed. The view navigates, and
    // only the NavigationCompleted event reports IsSuccess FALSE with
    // kStandInFailingWebErrorStatus. Any other address reports TRUE and status 0. A null uri
    // becomes an empty address.
    const bool fails = StartsWith(uri, kStandInFailingUriPrefix);
    // What an address shows is not known here: its document has no title.
    return Navigated(uri != nullptr ? uri : L"", nullptr, fails ? FALSE : TRUE,
                     fails ? kStandInFailingWebErrorStatus : 0, result);
  }

  HRESULT NavigateToString(LPCWSTR html) {
    Running running(this);
    DispatchInside(kStandInDispatchNavigateToString);
    RequestScope request;
    HRESULT result;
    {
      Lock lock;
      ++Journal().navigateToStringCalls;
      CopyText(Journal().lastHtml, html);
      result = Config().navigateToStringResult;
    }
    // The configured result is checked before the null check, so a configured failure wins over
    // E_INVALIDARG for null html.
    if (FAILED(result)) return result;
    if (html == nullptr) return E_INVALIDARG;
    wchar_t* title = NewTitleOf(html);
    // A null title counts as out of memory. Nothing is shown in that case.
    if (title == nullptr) return E_OUTOFMEMORY;
    ShowHtml(content_, html);
    // The title's ownership passes to Navigated. The view's address becomes kStandInBlankSource.
    return Navigated(kStandInBlankSource, title, TRUE, 0, result);
  }

  HRESULT ExecuteScript(LPCWSTR javaScript, ExecuteScriptCompletedHandler* handler) {
    Running running(this);
    DispatchInside(kStandInDispatchExecuteScript);
    RequestScope request;
    HRESULT result;
    {
      Lock lock;
      ++Journal().executeScriptCalls;
      CopyText(Journal().lastScript, javaScript);
      Journal().lastScriptHandlerWasNull = handler == nullptr;
      Journal().lastScriptCreation = creation_;
      result = Config().executeScriptResult;
    }
    if (FAILED(result)) return result;
    ShowScript(content_, javaScript);
    // Without a handler there is nothing to answer. The script has been journalled and shown, and
    // the configured result is returned.
    if (handler == nullptr) return result;

    auto* delivery = new (std::nothrow) Delivery{};
    if (delivery == nullptr) return E_OUTOFMEMORY;
    delivery->kind = kStandInExecuteScriptInvoke;
    delivery->creation = creation_;
    delivery->handler = reinterpret_cast<Unknown*>(handler);
    delivery->content = content_;
    // The handler's answer is picked in this order: the failing script gets
    // kStandInFailingScriptResult as its error; otherwise the next result TakeNextScriptResult
    // gives; otherwise, for the title script, the current title as a JSON string literal;
    // otherwise the script text itself as a JSON string literal. So "1+1" with nothing queued
    // answers with the JSON string literal of 1+1.
    if (javaScript != nullptr && wcscmp(javaScript, kStandInFailingScript) == 0) {
      delivery->errorCode = kStandInFailingScriptResult;
    } else {
      delivery->text = TakeNextScriptResult();
      if (delivery->text == nullptr && javaScript != nullptr && wcscmp(javaScript, kStandInTitleScript) == 0) {
        // title_ is read under Lock because Navigated replaces it and frees the old one.
        Lock lock;
        delivery->text = NewJsonStringLiteral(title_ != nullptr ? title_ : L"");
      }
      if (delivery->text == nullptr) delivery->text = NewJsonStringLiteral(javaScript != nullptr ? javaScript : L"");
      if (delivery->text == nullptr) {
        delete delivery;
        return E_OUTOFMEMORY;
      }
    }
    // The delivery is scheduled with the view's unanswered_ list, whose entries the destructor
    // discards. A scheduling failure replaces the configured result.
    const HRESULT scheduled = Schedule(delivery, &unanswered_);
    return FAILED(scheduled) ? scheduled : result;
  }

  HRESULT AddScriptToExecuteOnDocumentCreated(LPCWSTR javaScript, AddScriptCompletedHandler* handler) {
    Running running(this);
    DispatchInside(kStandInDispatchAddScriptOnDocumentCreated);
    RequestScope request;
    HRESULT result;
    {
      Lock lock;
      ++Journal().addScriptCalls;
      CopyText(Journal().lastAddedScript, javaScript);
      Journal().lastAddScriptHandlerWasNull = handler == nullptr;
      result = Config().addScriptResult;
    }
    if (FAILED(result)) return result;
    // As in NavigateToString, a configured failure is returned before a null script is refused.
    if (javaScript == nullptr) return E_INVALIDARG;

    wchar_t id[32];
    // The counter is incremented even if a later step fails, so ids can skip numbers. The longest
    // LONG fits: 16 prefix characters, at most 11 digits and sign, and the terminator stay within
    // 32.
    wsprintfW(id, L"stand-in-script-%ld", InterlockedIncrement(&g_lastScriptId));
    DocumentScript added = {NewText(id), NewText(javaScript)};
    if (added.id == nullptr || added.script == nullptr) {
      FreeText(added.id);
      FreeText(added.script);
      return E_OUTOFMEMORY;
    }
    {
      Lock lock;
      // When the view already holds kStandInMaxDocumentScripts scripts, the new one is refused
      // with E_OUTOFMEMORY and nothing is registered.
      if (scriptCount_ == kStandInMaxDocumentScripts) {
        FreeText(added.id);
        FreeText(added.script);
        return E_OUTOFMEMORY;
      }
      scripts_[scriptCount_++] = added;
      ++Journal().liveDocumentScripts;
      // The id the handler will get, as a text, is journalled whether or not there is a handler.
      CopyText(Journal().lastAddedScriptId, id);
    }
    if (handler == nullptr) return result;

    auto* delivery = new (std::nothrow) Delivery{};
    if (delivery == nullptr) return E_OUTOFMEMORY;
    delivery->kind = kStandInAddScriptInvoke;
    delivery->creation = creation_;
    delivery->handler = reinterpret_cast<Unknown*>(handler);
    // The handler is answered with the new script's id. Only that id can remove the script later.
    delivery->text = NewText(id);
    if (delivery->text == nullptr) {
      delete delivery;
      return E_OUTOFMEMORY;
    }
    const HRESULT scheduled = Schedule(delivery, &unanswered_);
    return FAILED(scheduled) ? scheduled : result;
  }

  HRESULT RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    Running running(this);
    DispatchInside(kStandInDispatchRemoveScriptOnDocumentCreated);
    // Answers S_OK whatever the id, even null or unknown. It has no configured result and no
    // RequestScope.
    DocumentScript removed = {};
    {
      Lock lock;
      ++Journal().removeScriptCalls;
      CopyText(Journal().lastRemovedScriptId, id);
      for (int i = 0; id != nullptr && i < scriptCount_; ++i) {
        if (wcscmp(scripts_[i].id, id) == 0) {
          removed = scripts_[i];
          // Later entries shift down one place, so registration order is kept. Removing b from [a,
          // b, c] moves c to index 1 and leaves a count of 2.
          memmove(&scripts_[i], &scripts_[i + 1], sizeof(DocumentScript) * (scriptCount_ - i - 1));
          --scriptCount_;
          --Journal().liveDocumentScripts;
          break;
        }
      }
    }
    // The texts are freed after the Lock is released. For an id that was not found both are null.
    FreeText(removed.id);
    FreeText(removed.script);
    return S_OK;
  }

  HRESULT PostWebMessageAsJson(LPCWSTR json) {
    Running running(this);
    DispatchInside(kStandInDispatchPostWebMessageAsJson);
    RequestScope request;
    HRESULT result;
    {
      Lock lock;
      ++Journal().postWebMessageAsJsonCalls;
      CopyText(Journal().lastPostedWebMessage, json);
      result = Config().postWebMessageResult;
    }
    if (FAILED(result)) return result;
    if (json == nullptr) return E_INVALIDARG;
    // The page answers from its current address, so each successful post raises WebMessageReceived
    // with the same JSON. Posting {"x":1} sends {"x":1} back.
    ShowText(content_, &ViewContent::hostMessage, json);
    // The page answers with what it was sent.
    const HRESULT posted = PagePosts(json, nullptr);
    return FAILED(posted) ? posted : result;
  }

  HRESULT PostWebMessageAsString(LPCWSTR text) {
    Running running(this);
    DispatchInside(kStandInDispatchPostWebMessageAsString);
    RequestScope request;
    HRESULT result;
    {
      Lock lock;
      ++Journal().postWebMessageAsStringCalls;
      CopyText(Journal().lastPostedWebMessage, text);
      result = Config().postWebMessageResult;
    }
    if (FAILED(result)) return result;
    if (text == nullptr) return E_INVALIDARG;
    ShowText(content_, &ViewContent::hostMessage, text);
    // The text is sent on as a JSON string literal. Posting hi echoes back the literal "hi",
    // quotes included, so the page's answer looks as if it had posted a string.
    wchar_t* json = NewJsonStringLiteral(text);
    if (json == nullptr) return E_OUTOFMEMORY;
    const HRESULT posted = PagePosts(json, nullptr);
    FreeText(json);
    return FAILED(posted) ? posted : result;
  }

  // Each add/remove pair passes its own event kind. A token removed through another event's
  // remove_ is therefore not found.
  HRESULT add_NavigationCompleted(NavigationCompletedEventHandler* handler, EventRegistrationToken* token) {
    Running running(this);
    DispatchInside(kStandInDispatchAddNavigationCompleted);
    return AddHandler(kStandInNavigationCompletedEvent, reinterpret_cast<Unknown*>(handler), token);
  }
  HRESULT remove_NavigationCompleted(EventRegistrationToken token) {
    Running running(this);
    DispatchInside(kStandInDispatchRemoveNavigationCompleted);
    return RemoveHandler(kStandInNavigationCompletedEvent, token);
  }
  HRESULT add_WebMessageReceived(WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) {
    Running running(this);
    DispatchInside(kStandInDispatchAddWebMessageReceived);
    return AddHandler(kStandInWebMessageReceivedEvent, reinterpret_cast<Unknown*>(handler), token);
  }
  HRESULT remove_WebMessageReceived(EventRegistrationToken token) {
    Running running(this);
    DispatchInside(kStandInDispatchRemoveWebMessageReceived);
    return RemoveHandler(kStandInWebMessageReceivedEvent, token);
  }
  HRESULT add_ProcessFailed(ProcessFailedEventHandler* handler, EventRegistrationToken* token) {
    Running running(this);
    DispatchInside(kStandInDispatchAddProcessFailed);
    return AddHandler(kStandInProcessFailedEvent, reinterpret_cast<Unknown*>(handler), token);
  }
  HRESULT remove_ProcessFailed(EventRegistrationToken token) {
    Running running(this);
    DispatchInside(kStandInDispatchRemoveProcessFailed);
    return RemoveHandler(kStandInProcessFailedEvent, token);
  }

  // The page posts `json` from `source` (null: the current address).
  HRESULT PagePosts(const wchar_t* json, const wchar_t* source) {
    // NewEvent runs first, so a view with no listeners builds no delivery. The journal below still
    // counts the message, and it is shown either way.
    Delivery* delivery = NewEvent(kStandInWebMessageReceivedInvoke);
    wchar_t* from = nullptr;
    {
      Lock lock;
      // The source is chosen in this order: the explicit one, else the current address, else
      // kStandInBlankSource. It is copied under Lock for the same reason as in get_Source.
      from = NewText(source != nullptr ? source : source_ != nullptr ? source_ : kStandInBlankSource);
      ++Journal().pageMessagesPosted;
      ++Journal().eventsRaised[kStandInWebMessageReceivedEvent];
      CopyText(Journal().lastPageMessageJson, json);
      CopyText(Journal().lastPageMessageSource, from);
    }
    ShowText(content_, &ViewContent::pageMessage, json);
    if (delivery == nullptr) {
      FreeText(from);
      return S_OK;  // nobody listens
    }
    // `from` now belongs to the delivery. On the failure path below it is freed together with the
    // other texts.
    delivery->event.source = from;
    delivery->event.json = NewText(json);
    delivery->event.stringValue = NewStringFromJson(json);
    // A null stringValue is not a failure; it means the message has no string value. Only a
    // missing source or json copy gives up with E_OUTOFMEMORY.
    if (from == nullptr || delivery->event.json == nullptr) {
      FreeText(delivery->event.source);
      FreeText(delivery->event.json);
      FreeText(delivery->event.stringValue);
      delete delivery;
      return E_OUTOFMEMORY;
    }
    return Schedule(delivery, &unanswered_);
  }

  HRESULT ProcessFails(INT32 kind) {
    // The failure is journalled even when nobody listens. In that case the call answers S_OK with
    // nothing scheduled.
    Delivery* delivery = NewEvent(kStandInProcessFailedInvoke);
    {
      Lock lock;
      ++Journal().processFailuresRaised;
      ++Journal().eventsRaised[kStandInProcessFailedEvent];
      Journal().lastProcessFailedKind = kind;
    }
    if (delivery == nullptr) return S_OK;
    delivery->event.processFailedKind = kind;
    return Schedule(delivery, &unanswered_);
  }

  // The handlers of `kind` registered now, each with a reference the caller
  // gives back; returns how many (at most kStandInMaxRegistrations).
  int Registered(StandInEventKind kind, Unknown** handlers, INT64* tokens) {
    // `handlers` and `tokens` must each have room for kStandInMaxRegistrations entries. Matching
    // registrations are copied under Lock in registration order, and references are taken after
    // the Lock is released.
    int count = 0;
    {
      Lock lock;
      for (int i = 0; i < registrationCount_; ++i) {
        if (registrations_[i].kind != kind) continue;
        handlers[count] = registrations_[i].handler;
        tokens[count] = registrations_[i].token;
        ++count;
      }
    }
    // The view's own thread is the only one that removes them.
    for (int i = 0; i < count; ++i) handlers[i]->vtbl->AddRef(handlers[i]);
    return count;
  }
  bool IsRegistered(INT64 token) {
    // Tokens are unique across views and events, so matching the token alone is enough here.
    Lock lock;
    for (int i = 0; i < registrationCount_; ++i) {
      if (registrations_[i].token == token) return true;
    }
    return false;
  }

 private:
  // Entries stay packed in registration order within the first registrationCount_ slots.
  struct Registration {
    StandInEventKind kind;
    INT64 token;
    Unknown* handler;  // one reference
  };
  // Both texts are owned by the view and freed on removal or in its destructor.
  struct DocumentScript {
    wchar_t* id;
    wchar_t* script;
  };

  // A new document, with `title` (owned; null: none): it runs every
  // document script registered now, and its navigation completes later.
  HRESULT Navigated(const wchar_t* source, wchar_t* title, BOOL success, INT32 webErrorStatus, HRESULT result) {
    // The title is owned from the start, so every early return frees it. Allocation happens before
    // the Lock; only pointer swaps and journal updates happen under it.
    wchar_t* copy = NewText(source);
    if (copy == nullptr) {
      FreeText(title);
      return E_OUTOFMEMORY;
    }
    Delivery* delivery = NewEvent(kStandInNavigationCompletedInvoke);
    wchar_t* previous;
    wchar_t* previousTitle;
    UINT64 id;
    {
      Lock lock;
      previous = source_;
      source_ = copy;
      previousTitle = title_;
      title_ = title;
      // Navigation ids count up per view from 1. The first navigation of every view gets id 1,
      // which the process-failure check below relies on.
      id = ++navigations_;
      StandInJournal& journal = Journal();
      journal.lastNavigationId = id;
      ++journal.documentsCreated;
      // Every document script registered now counts as run once for this document.
      journal.documentScriptRuns += scriptCount_;
      journal.lastDocumentScriptRuns = scriptCount_;
      ++journal.eventsRaised[kStandInNavigationCompletedEvent];
      journal.lastNavigationSucceeded = success;
      journal.lastWebErrorStatus = webErrorStatus;
    }
    // The previous address and title are freed outside the Lock, after the swap has made them
    // unreachable.
    FreeText(previous);
    FreeText(previousTitle);
    HRESULT scheduled = S_OK;
    if (delivery != nullptr) {
      delivery->event.isSuccess = success;
      delivery->event.webErrorStatus = webErrorStatus;
      delivery->event.navigationId = id;
      scheduled = Schedule(delivery, &unanswered_);
    }
    // The host asked for its browser process to fail once the view is going.
    if (id == 1 && failsAfterFirstNavigation_) ProcessFails(processFailureKind_);
    return FAILED(scheduled) ? scheduled : result;
  }

  // A delivery of an event of this view, or null when no handler of its
  // kind is registered (or no memory): the event then reaches nobody.
  Delivery* NewEvent(StandInInvokeKind kind) {
    {
      // Registrations are only counted under Lock. The allocation comes after the Lock is
      // released, so a handler added in between does not get this delivery. DeliverEvent reads the
      // registrations afresh anyway.
      Lock lock;
      int count = 0;
      for (int i = 0; i < registrationCount_; ++i) count += registrations_[i].kind == EventOf(kind) ? 1 : 0;
      if (count == 0) return nullptr;
    }
    auto* delivery = new (std::nothrow) Delivery{};
    if (delivery == nullptr) return nullptr;
    delivery->kind = kind;
    delivery->creation = creation_;
    // The view pointer is stored without taking a reference.
    delivery->view = AsInterface();
    return delivery;
  }

  HRESULT AddHandler(StandInEventKind kind, Unknown* handler, EventRegistrationToken* token) {
    HRESULT result;
    {
      Lock lock;
      // A configured failure is returned first, before the null checks and before any reference is
      // taken.
      result = Config().addEventHandlerResult;
    }
    if (FAILED(result)) return result;
    if (handler == nullptr || token == nullptr) return E_POINTER;
    // The reference is taken before the Lock, so if the table is full it is released again, also
    // outside the Lock, and the call answers E_OUTOFMEMORY.
    handler->vtbl->AddRef(handler);
    {
      Lock lock;
      if (registrationCount_ < kStandInMaxRegistrations) {
        // A global atomic counter, so tokens never repeat across views or events.
        const INT64 value = InterlockedIncrement64(&g_lastToken);
        registrations_[registrationCount_++] = Registration{kind, value, handler};
        StandInJournal& journal = Journal();
        ++journal.eventHandlersAdded[kind];
        ++journal.liveEventHandlers[kind];
        ++journal.heldHandlers;
        token->value = value;
        return result;
      }
    }
    handler->vtbl->Release(handler);
    return E_OUTOFMEMORY;
  }

  HRESULT RemoveHandler(StandInEventKind kind, EventRegistrationToken token) {
    Unknown* removed = nullptr;
    {
      Lock lock;
      StandInJournal& journal = Journal();
      journal.lastRemovedToken = token.value;
      for (int i = 0; i < registrationCount_; ++i) {
        // Both kind and token must match. The right token passed to the wrong event's remove_
        // counts as an unknown token, and the handler stays registered.
        if (registrations_[i].kind == kind && registrations_[i].token == token.value) {
          removed = registrations_[i].handler;
          memmove(&registrations_[i], &registrations_[i + 1], sizeof(Registration) * (registrationCount_ - i - 1));
          --registrationCount_;
          --journal.liveEventHandlers[kind];
          ++journal.eventTokensRemoved[kind];
          break;
        }
      }
      if (removed == nullptr) ++journal.unknownTokensRemoved;
    }
    // The stand-in's reference goes as after an Invoke (late, when asked).
    if (removed != nullptr) ReleaseHandler(removed, true);
    return S_OK;
  }

  // The creation value given at construction. It is copied into deliveries and journal entries so
  // callers can tell which creation they came from.
  LONG creation_;
  // One reference, taken over at construction and given back in the destructor.
  ViewContent* content_;
  DWORD threadId_;
  const void* controller_ = nullptr;  // the controller that owns this view, for telling views apart
  // HostProcessFailure is read once in the constructor. Later changes do not affect this view.
  bool failsAfterFirstNavigation_ = false;  // what the host's environment asked for when the view was made
  INT32 processFailureKind_ = 0;
  // Under Lock:
  wchar_t* source_ = nullptr;  // current address (null: blank)
  wchar_t* title_ = nullptr;   // the shown document's title (null: none)
  // The number of documents this view has shown. It is also the id of the latest navigation.
  UINT64 navigations_ = 0;
  Registration registrations_[kStandInMaxRegistrations] = {};
  int registrationCount_ = 0;
  DocumentScript scripts_[kStandInMaxDocumentScripts] = {};
  int scriptCount_ = 0;
  // Deliveries scheduled with this list. The destructor takes over the ones still in it and
  // discards them.
  Unanswered unanswered_ = {};
};

// Slots follow the Vtbl's order. Every slot not bound to a method answers E_NOTIMPL through
// NotImplemented.
const ViewVtbl kViewVtbl = {
    STAND_IN_UNKNOWN(ViewObject),
    .get_Settings = &NotImplemented,
    .get_Source = STAND_IN_METHOD(ViewObject, get_Source),
    .Navigate = STAND_IN_METHOD(ViewObject, Navigate),
    .NavigateToString = STAND_IN_METHOD(ViewObject, NavigateToString),
    .add_NavigationStarting = &NotImplemented,
    .remove_NavigationStarting = &NotImplemented,
    .add_ContentLoading = &NotImplemented,
    .remove_ContentLoading = &NotImplemented,
    .add_SourceChanged = &NotImplemented,
    .remove_SourceChanged = &NotImplemented,
    .add_HistoryChanged = &NotImplemented,
    .remove_HistoryChanged = &NotImplemented,
    .add_NavigationCompleted = STAND_IN_METHOD(ViewObject, add_NavigationCompleted),
    .remove_NavigationCompleted = STAND_IN_METHOD(ViewObject, remove_NavigationCompleted),
    .add_FrameNavigationStarting = &NotImplemented,
    .remove_FrameNavigationStarting = &NotImplemented,
    .add_FrameNavigationCompleted = &NotImplemented,
    .remove_FrameNavigationCompleted = &NotImplemented,
    .add_ScriptDialogOpening = &NotImplemented,
    .remove_ScriptDialogOpening = &NotImplemented,
    .add_PermissionRequested = &NotImplemented,
    .remove_PermissionRequested = &NotImplemented,
    .add_ProcessFailed = STAND_IN_METHOD(ViewObject, add_ProcessFailed),
    .remove_ProcessFailed = STAND_IN_METHOD(ViewObject, remove_ProcessFailed),
    .AddScriptToExecuteOnDocumentCreated = STAND_IN_METHOD(ViewObject, AddScriptToExecuteOnDocumentCreated),
    .RemoveScriptToExecuteOnDocumentCreated = STAND_IN_METHOD(ViewObject, RemoveScriptToExecuteOnDocumentCreated),
    .ExecuteScript = STAND_IN_METHOD(ViewObject, ExecuteScript),
    .CapturePreview = &NotImplemented,
    .Reload = &NotImplemented,
    .PostWebMessageAsJson = STAND_IN_METHOD(ViewObject, PostWebMessageAsJson),
    .PostWebMessageAsString = STAND_IN_METHOD(ViewObject, PostWebMessageAsString),
    .add_WebMessageReceived = STAND_IN_METHOD(ViewObject, add_WebMessageReceived),
    .remove_WebMessageReceived = STAND_IN_METHOD(ViewObject, remove_WebMessageReceived),
};

// Takes over the one reference of `content` (what its window shows). Made on
// the thread that asked for its controller: the view's thread.
ViewObject::ViewObject(ViewContent* content, LONG creation)
    : Object(&kViewVtbl, &StandInJournal::liveViews, kIidView),
      creation_(creation),
      content_(content),
      threadId_(GetCurrentThreadId()) {
  // processFailureKind_ is filled by the same call and matters only when it returns true.
  failsAfterFirstNavigation_ = HostProcessFailure(&processFailureKind_);
  Lock lock;
  // The first free slot takes the view. When every slot is taken the view stays out of g_views.
  for (ViewObject*& slot : g_views) {
    if (slot == nullptr) {
      slot = this;
      break;
    }
  }
}

// What the caller left registered goes with the view, and so do requests
// that were never to be answered.
ViewObject::~ViewObject() {
  // Registrations and unanswered deliveries are copied out and cleared under Lock, then released
  // after it. Handler Release code and discarding therefore run without the Lock held.
  Registration left[kStandInMaxRegistrations];
  int leftCount;
  Unanswered unanswered;
  {
    Lock lock;
    for (ViewObject*& slot : g_views) {
      if (slot == this) slot = nullptr;
    }
    StandInJournal& journal = Journal();
    leftCount = registrationCount_;
    memcpy(left, registrations_, sizeof(Registration) * leftCount);
    registrationCount_ = 0;
    for (int i = 0; i < leftCount; ++i) --journal.liveEventHandlers[left[i].kind];
    // The journal records a view that went while handlers were still registered, and how many went
    // with it.
    if (leftCount > 0) journal.viewReleasedWithEventHandlers = TRUE;
    journal.eventHandlersReleasedWithView += leftCount;
    journal.liveDocumentScripts -= scriptCount_;
    unanswered = unanswered_;
    unanswered_.count = 0;
  }
  for (int i = 0; i < leftCount; ++i) ReleaseHandler(left[i].handler, true);
  for (int i = 0; i < unanswered.count; ++i) DiscardUnanswered(unanswered.kept[i]);
  // Document scripts go without journal removals. liveDocumentScripts was already reduced by
  // scriptCount_ above.
  for (int i = 0; i < scriptCount_; ++i) {
    FreeText(scripts_[i].id);
    FreeText(scripts_[i].script);
  }
  FreeText(source_);
  FreeText(title_);
  ReleaseViewContent(content_);
}

// ---- The controller ----

class ControllerObject final : public Object<ControllerObject, Controller> {
 public:
  // Takes over the one reference of `view`, and shows it in a child window
  // of `parentWindow`.
  ControllerObject(ViewObject* view, LONG creation, HWND parentWindow);
  // The window goes with the controller.
  ~ControllerObject() {
    // The window closes when the controller goes. The view itself may outlive it if a caller still
    // holds a reference from get_CoreWebView2.
    CloseViewWindow(view_->Content());
    ViewObject::Release(view_);
  }

  HRESULT put_Bounds(RECT bounds) {
    Running running(this);
    // Every controller method except get_IsVisible journals its call and returns the configured
    // result.
    DispatchInside(kStandInDispatchPutBounds);
    HRESULT result;
    {
      Lock lock;
      ++Journal().putBoundsCalls;
      Journal().lastBounds = bounds;
      Journal().lastBoundsCreation = creation_;
      result = Config().putBoundsResult;
    }
    // The window is placed only when the configured result succeeds. The bounds are journalled
    // either way.
    if (SUCCEEDED(result)) PlaceViewWindow(view_->Content(), bounds);
    return result;
  }

  HRESULT get_CoreWebView2(View** coreWebView2) {
    Running running(this);
    DispatchInside(kStandInDispatchGetCoreWebView2);
    HRESULT result;
    bool givesView;
    {
      Lock lock;
      ++Journal().getCoreWebView2Calls;
      result = Config().getCoreWebView2Result;
      // The configuration is read before the null check, so a call with a null out pointer is
      // still counted. With getCoreWebView2GivesNull the call can succeed and give back null.
      givesView = SUCCEEDED(result) && !Config().getCoreWebView2GivesNull;
    }
    if (coreWebView2 == nullptr) return E_POINTER;
    *coreWebView2 = nullptr;
    if (givesView) {
      // The reference taken here belongs to the caller. The controller keeps its own reference.
      ViewObject::AddRef(view_);
      *coreWebView2 = view_;
    }
    return result;
  }

  HRESULT get_IsVisible(BOOL* isVisible) {
    // Reads the flag only. No journal entry, no Running and no DispatchInside.
    if (isVisible == nullptr) return E_POINTER;
    Lock lock;
    *isVisible = visible_;
    return S_OK;
  }

  HRESULT put_IsVisible(BOOL isVisible) {
    Running running(this);
    DispatchInside(kStandInDispatchPutIsVisible);
    HRESULT result;
    {
      Lock lock;
      ++Journal().putIsVisibleCalls;
      Journal().lastIsVisible = isVisible;
      result = Config().putIsVisibleResult;
      // The stored visibility changes only on success, so a refused put_IsVisible leaves
      // get_IsVisible unchanged.
      if (SUCCEEDED(result)) visible_ = isVisible != FALSE;
    }
    if (SUCCEEDED(result)) ShowViewWindow(view_->Content(), isVisible != FALSE);
    return result;
  }

  HRESULT MoveFocus(INT32 reason) {
    Running running(this);
    DispatchInside(kStandInDispatchMoveFocus);
    HRESULT result;
    {
      Lock lock;
      ++Journal().moveFocusCalls;
      // The reason is only journalled. A successful call focuses the window whatever the reason
      // is.
      Journal().lastMoveFocusReason = reason;
      result = Config().moveFocusResult;
    }
    if (SUCCEEDED(result)) FocusViewWindow(view_->Content());
    return result;
  }

 private:
  // One reference, taken over at construction and released in the destructor.
  ViewObject* view_;
  LONG creation_;
  // A new controller reports itself visible until put_IsVisible succeeds with FALSE.
  BOOL visible_ = TRUE;  // under Lock
};

const ControllerVtbl kControllerVtbl = {
    STAND_IN_UNKNOWN(ControllerObject),
    .get_IsVisible = STAND_IN_METHOD(ControllerObject, get_IsVisible),
    .put_IsVisible = STAND_IN_METHOD(ControllerObject, put_IsVisible),
    .get_Bounds = &NotImplemented,
    .put_Bounds = STAND_IN_METHOD(ControllerObject, put_Bounds),
    .get_ZoomFactor = &NotImplemented,
    .put_ZoomFactor = &NotImplemented,
    .add_ZoomFactorChanged = &NotImplemented,
    .remove_ZoomFactorChanged = &NotImplemented,
    .SetBoundsAndZoomFactor = &NotImplemented,
    .MoveFocus = STAND_IN_METHOD(ControllerObject, MoveFocus),
    .add_MoveFocusRequested = &NotImplemented,
    .remove_MoveFocusRequested = &NotImplemented,
    .add_GotFocus = &NotImplemented,
    .remove_GotFocus = &NotImplemented,
    .add_LostFocus = &NotImplemented,
    .remove_LostFocus = &NotImplemented,
    .add_AcceleratorKeyPressed = &NotImplemented,
    .remove_AcceleratorKeyPressed = &NotImplemented,
    .get_ParentWindow = &NotImplemented,
    .put_ParentWindow = &NotImplemented,
    .NotifyParentWindowPositionChanged = &NotImplemented,
    .Close = &NotImplemented,
    .get_CoreWebView2 = STAND_IN_METHOD(ControllerObject, get_CoreWebView2),
};

// The view takes this controller's pointer first, so ViewsOfThisThread can find the view through
// its controller. Then the view's window is created under parentWindow.
ControllerObject::ControllerObject(ViewObject* view, LONG creation, HWND parentWindow)
    : Object(&kControllerVtbl, &StandInJournal::liveControllers, kIidController), view_(view), creation_(creation) {
  view_->SetController(AsInterface());
  CreateViewWindow(parentWindow, view_->Content());
}

// ---- The environment ----

class EnvironmentObject final : public Object<EnvironmentObject, Environment> {
 public:
  EnvironmentObject(bool answersEnvironment, LONG creation);

  // The outcome is decided under Lock, in this order: a forced synchronous failure, a null handler
  // (E_POINTER), a reported failure, the host's creation failure, and otherwise a new controller.
  // Only the last three reach the handler, through a delivery.
  HRESULT CreateCoreWebView2Controller(HWND parentWindow, ControllerCompletedHandler* handler) {
    Running running(this);
    // Before the request scope: what runs here is the host's code and earlier
    // requests' Invokes, not an answer to this request.
    DispatchInside(kStandInDispatchCreateController);
    RequestScope request;
    // The decision is made in a stack Delivery and copied to the heap afterwards, so nothing is
    // allocated while the Lock is held.
    Delivery decided;
    decided.creation = creation_;
    HRESULT hr = S_OK;
    // The host's creation failure is read before the Lock and is used only if no earlier case
    // applies.
    const HRESULT hostFailure = HostCreationFailure();
    {
      Lock lock;
      StandInConfig& config = Config();
      if (TakeOne(config.controllerCreateFailCount)) {
        // A configured result that does not fail becomes E_FAIL. With controllerCreateFailResult
        // S_OK, the forced call still fails with E_FAIL, so the synchronous failure always looks
        // like one.
        hr = FAILED(config.controllerCreateFailResult) ? config.controllerCreateFailResult : E_FAIL;
      } else if (handler == nullptr) {
        hr = E_POINTER;
      } else if (TakeOne(config.controllerReportFailCount)) {
        decided.errorCode = config.controllerReportResult;
      } else if (FAILED(hostFailure)) {
        decided.errorCode = hostFailure;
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
        delivery->handler = reinterpret_cast<Unknown*>(handler);
        delivery->requestingEnvironment = AsInterface();
        delivery->parentWindow = parentWindow;
        // Scheduled with no unanswered list, unlike the view's deliveries.
        hr = Schedule(delivery);
      }
    }

    // Every call is recorded with the HRESULT it finally returns, failures included.
    RecordControllerCall(StandInControllerCall{parentWindow, handler == nullptr, GetCurrentThreadId(), hr, creation_});
    return hr;
  }

 private:
  // Copied into each controller delivery and each recorded call.
  LONG creation_;
};

const EnvironmentVtbl kEnvironmentVtbl = {
    STAND_IN_UNKNOWN(EnvironmentObject),
    .CreateCoreWebView2Controller = STAND_IN_METHOD(EnvironmentObject, CreateCoreWebView2Controller),
    .CreateWebResourceResponse = &NotImplemented,
    .get_BrowserVersionString = &NotImplemented,
    .add_NewBrowserVersionAvailable = &NotImplemented,
    .remove_NewBrowserVersionAvailable = &NotImplemented,
};

EnvironmentObject::EnvironmentObject(bool answersEnvironment, LONG creation)
    : Object(&kEnvironmentVtbl, &StandInJournal::liveEnvironments, kIidEnvironment), creation_(creation) {
  // With answersEnvironment false, QueryInterface still answers IUnknown but refuses the
  // environment's own IID.
  answersOwn_ = answersEnvironment;
}

// The calling thread's live views of `creation` (0: any) that are `object`
// or belong to it (null: any), each with a reference the caller gives back;
// returns how many.
int ViewsOfThisThread(LONG creation, const void* object, ViewObject** views) {
  // `views` must have room for kMaxViews entries. Views are checked under Lock in slot order.
  // TryAddRef skips a view whose last reference is already gone, so only views that can be used
  // are returned.
  const DWORD thread = GetCurrentThreadId();
  int count = 0;
  Lock lock;
  for (ViewObject* view : g_views) {
    if (view == nullptr || view->ThreadId() != thread) continue;
    if (creation != 0 && view->Creation() != creation) continue;
    if (object != nullptr && !view->Is(object)) continue;
    if (view->TryAddRef()) views[count++] = view;
  }
  return count;
}

}  // namespace

Environment* NewEnvironment(bool answersEnvironment, LONG creation) {
  // On success the caller owns the object's single starting reference. A failed allocation returns
  // null.
  auto* environment = new (std::nothrow) EnvironmentObject(answersEnvironment, creation);
  return environment != nullptr ? environment->AsInterface() : nullptr;
}

Controller* NewController(LONG creation, HWND parentWindow) {
  // The pieces are built as content, then view, then controller, each taking over the previous
  // one's reference. If the view fails, the content is released directly. If the controller fails,
  // releasing the view destroys it, and its destructor releases the content.
  ViewContent* content = NewViewContent();
  if (content == nullptr) return nullptr;
  auto* view = new (std::nothrow) ViewObject(content, creation);
  if (view == nullptr) {
    ReleaseViewContent(content);
    return nullptr;
  }
  auto* controller = new (std::nothrow) ControllerObject(view, creation, parentWindow);
  if (controller == nullptr) {
    ViewObject::Release(view);
    return nullptr;
  }
  return controller->AsInterface();
}

void DeliverEvent(Delivery* delivery, bool insideRequest) {
  ViewObject* view = ViewObject::From(delivery->view);
  const StandInEventKind event = EventOf(delivery->kind);
  // One argument object is made per delivery and lent to every handler and every repeat call. A
  // handler that keeps it holds its own reference.
  Unknown* args = nullptr;
  switch (event) {
    case kStandInNavigationCompletedEvent:
      if (auto* made = new (std::nothrow) NavigationArgs(delivery->event)) args = reinterpret_cast<Unknown*>(made->AsInterface());
      break;
    case kStandInWebMessageReceivedEvent:
      if (auto* made = new (std::nothrow) MessageArgs(delivery->event)) args = reinterpret_cast<Unknown*>(made->AsInterface());
      break;
    default:
      if (auto* made = new (std::nothrow) ProcessArgs(delivery->event)) args = reinterpret_cast<Unknown*>(made->AsInterface());
      break;
  }
  if (args == nullptr) return;  // no memory: the event is lost, as a crashed page's would be

  Unknown* handlers[kStandInMaxRegistrations];
  INT64 tokens[kStandInMaxRegistrations];
  // A snapshot of the handlers, each with a reference. Handlers added during this delivery do not
  // hear it.
  const int count = view->Registered(event, handlers, tokens);
  StandInInvoke record = {};
  record.kind = delivery->kind;
  record.threadId = GetCurrentThreadId();
  record.creation = delivery->creation;
  record.ticket = delivery->ticket;
  for (int i = 0; i < count; ++i) {
    // A delivery marked twice invokes each handler twice in a row. The second call is recorded
    // with repeated set.
    for (int call = 0; call < (delivery->twice ? 2 : 1); ++call) {
      // A handler whose token was removed meanwhile (by an earlier handler,
      // say) hears no more.
      if (!view->IsRegistered(tokens[i])) break;
      {
        Lock lock;
        // Counted per call made, after the registration check, so skipped calls are not counted.
        ++Journal().eventsDelivered[event];
      }
      record.repeated = call == 1;
      switch (event) {
        case kStandInNavigationCompletedEvent: {
          auto* handler = reinterpret_cast<NavigationCompletedEventHandler*>(handlers[i]);
          record.handlerResult = handler->vtbl->Invoke(handler, delivery->view,
                                                       reinterpret_cast<NavigationCompletedEventArgs*>(args));
          break;
        }
        case kStandInWebMessageReceivedEvent: {
          auto* handler = reinterpret_cast<WebMessageReceivedEventHandler*>(handlers[i]);
          record.handlerResult = handler->vtbl->Invoke(handler, delivery->view,
                                                       reinterpret_cast<WebMessageReceivedEventArgs*>(args));
          break;
        }
        default: {
          auto* handler = reinterpret_cast<ProcessFailedEventHandler*>(handlers[i]);
          record.handlerResult =
              handler->vtbl->Invoke(handler, delivery->view, reinterpret_cast<ProcessFailedEventArgs*>(args));
          break;
        }
      }
      // Each Invoke is recorded with the handler's HRESULT. A failing handler does not stop the
      // ones after it.
      RecordInvoke(record, insideRequest);
    }
  }
  // The snapshot's references go first, then the delivery's reference to the arguments. The
  // arguments live on only if a handler kept them.
  for (int i = 0; i < count; ++i) handlers[i]->vtbl->Release(handlers[i]);
  args->vtbl->Release(args);
}

LONG PostPageMessageFromViews(LONG creation, const void* object, const wchar_t* json, const wchar_t* source) {
  // One request scope covers the whole loop. Each view found gets its post and then loses the
  // reference ViewsOfThisThread took.
  RequestScope request;
  ViewObject* views[kMaxViews];
  const int count = ViewsOfThisThread(creation, object, views);
  for (int i = 0; i < count; ++i) {
    // A null json is sent as the JSON text null. PagePosts' results are ignored, and the return
    // value counts the views reached.
    views[i]->PagePosts(json != nullptr ? json : L"null", source);
    ViewObject::Release(views[i]);
  }
  return count;
}

LONG RaiseProcessFailedOnViews(LONG creation, const void* object, INT32 kind) {
  RequestScope request;
  ViewObject* views[kMaxViews];
  // Same selection as PostPageMessageFromViews. Each view found raises ProcessFailed with `kind`,
  // and the count of views is returned.
  const int count = ViewsOfThisThread(creation, object, views);
  for (int i = 0; i < count; ++i) {
    views[i]->ProcessFails(kind);
    ViewObject::Release(views[i]);
  }
  return count;
}

}  // namespace stand_in
