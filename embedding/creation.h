// One creation: what a webview2_create started, shared by the two completion
// handlers of its chain and by the embedding state while it is the current
// one. A creation the host has given up on (webview2_destroy, or a newer
// webview2_create) is marked abandoned; its handlers then leave the state
// alone, so completions that arrive late can never undo what the host did
// since. Several creations can be outstanding at once; only the current one
// is not abandoned.
#pragma once

#include <windows.h>

#include "embedding/wide_text.h"
#include "norvale_webview2.h"

namespace embedding {

// What the host asked to be told, and the context it is told with. All null
// for webview2_create.
struct HostCallbacks {
  void* context = nullptr;
  webview2_ready_fn on_ready = nullptr;
  webview2_failed_fn on_failed = nullptr;
  webview2_navigation_completed_fn on_navigation_completed = nullptr;
  webview2_message_fn on_message = nullptr;
};

class Creation {
 public:
  // A new creation with one reference owned by the caller, or null when
  // memory is short for it or its copy of the `length` code units of `url`.
  static Creation* Make(HWND hostWindow, const wchar_t* url, size_t length);

  // Counted across threads: the runtime may release a handler anywhere.
  void AddRef();
  void Release();

  // The window and address given to webview2_create; this creation's own.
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

  // Read and set only on the thread that owns the library.
  bool Abandoned() const { return abandoned_; }
  void Abandon() { abandoned_ = true; }

  // Creations not yet freed in this process. Every handler holds its
  // creation, so a count above 0 after the state has let go means the
  // runtime may still call into this library.
  static LONG Alive();

 private:
  Creation() = default;
  ~Creation();
  Creation(const Creation&) = delete;
  Creation& operator=(const Creation&) = delete;

  volatile LONG references_ = 1;
  HWND host_window_ = nullptr;
  WideText start_url_;
  HostCallbacks callbacks_;
  WideText document_script_;
  bool has_options_ = false;
  bool abandoned_ = false;
};

}  // namespace embedding
