// One creation: what a create started, shared by the completion handlers of
// its chain and by its view while it is the view's current one. A creation
// the host has given up on (destroy, or a newer create of the default view)
// is marked abandoned; its handlers then leave everything alone, so
// completions that arrive late can never undo what the host did since.
#pragma once

#include <windows.h>

#include "embedding/wide_text.h"
#include "norvale_webview2.h"

namespace embedding {

struct View;
struct ThreadContext;

// What the host asked to be told, and the context it is told with. All null
// for a create without options.
struct HostCallbacks {
  void* context = nullptr;
  webview2_ready_fn on_ready = nullptr;
  webview2_failed_fn on_failed = nullptr;
  webview2_navigation_completed_fn on_navigation_completed = nullptr;
  webview2_message_fn on_message = nullptr;
};

class Creation {
 public:
  // A new creation of `view` on `thread` (which it holds), with one reference
  // owned by the caller, or null when memory is short for it or its copy of
  // the `length` code units of `url`.
  static Creation* Make(View* view, ThreadContext* thread, HWND hostWindow, const wchar_t* url, size_t length);

  // Counted across threads: the runtime may release a handler anywhere.
  void AddRef();
  void Release();

  View* OwnView() const { return view_; }
  ThreadContext* Thread() const { return thread_; }
  HWND HostWindow() const { return host_window_; }
  const WideText& StartUrl() const { return start_url_; }

  // Takes the callbacks and a copy of the document script of `options`
  // (whose size has been checked); false when memory is short for the copy.
  [[nodiscard]] bool TakeOptions(const webview2_options& options);
  const HostCallbacks& Callbacks() const { return callbacks_; }
  // The host gave options: it hears of the page, and of the view's failure.
  bool HasOptions() const { return has_options_; }
  // The script to add to the view before its first navigation, null when none.
  const wchar_t* DocumentScript() const { return document_script_.Get(); }

  // Read and set only on the creation's own thread.
  bool Abandoned() const { return abandoned_; }
  void Abandon() { abandoned_ = true; }
  // Still the creation its view has: nothing the host did (inside a call out,
  // or since) has replaced or ended it. The one check after every call out.
  bool Current() const;

  // A completion that carried objects came on a thread other than the
  // creation's own: it ends the creation with RPC_E_WRONG_THREAD, which the
  // creation's thread takes up the next time it looks (see TakeRemoteFailure).
  // Safe from any thread; the first failure stays.
  void SetRemoteFailure(HRESULT failure);
  HRESULT RemoteFailure() const;

 private:
  Creation() = default;
  ~Creation();
  Creation(const Creation&) = delete;
  Creation& operator=(const Creation&) = delete;

  volatile LONG references_ = 1;
  volatile LONG remote_failure_ = S_OK;
  View* view_ = nullptr;
  ThreadContext* thread_ = nullptr;
  HWND host_window_ = nullptr;
  WideText start_url_;
  HostCallbacks callbacks_;
  WideText document_script_;
  bool has_options_ = false;
  bool abandoned_ = false;
};

}  // namespace embedding
