// The creation chain, from the locator's entry to a navigating view: an
// environment, then a controller on the creation's window, then its view,
// fitted to the window and navigated.
//
// Handle views made on one thread with the same folders share one
// environment: the locator runs and the environment is created once for
// them, and a view made while it is still on its way waits for it. The
// default view makes its own at each create and never keeps it.
#pragma once

#include <windows.h>

#include "common/com_ref.h"
#include "embedding/creation.h"
#include "embedding/wide_text.h"
#include "runtime/webview2_interfaces.h"

namespace embedding {

struct View;
struct ThreadContext;

struct SharedEnvironment {
  enum class State : unsigned char { Pending, Ready, Failed };

  // Held by its views, by its completion handler and by what another thread
  // hands over about it.
  volatile LONG references = 1;
  // Views using it; when the last goes, the environment is let go of.
  int views = 0;
  ThreadContext* thread = nullptr;  // held
  SharedEnvironment* next = nullptr;  // the thread's list of shared ones
  bool shared = false;
  State state = State::Pending;
  // The folders as the host gave them (null stays null), for the match.
  WideText browser_folder;
  WideText user_data_folder;
  // Ready and shared: the environment itself.
  common::ComRef<ICoreWebView2Environment> environment;
  // Creations waiting for it, one reference each.
  struct Waiting {
    common::ComRef<Creation> creation;
    Waiting* next = nullptr;
  };
  Waiting* waiting = nullptr;
  // The environment's completion came on a wrong thread.
  volatile LONG remote_failure = S_OK;

  HRESULT RemoteFailure() const { return remote_failure; }
};

// Starts the creation `creation` of `view` (Pending, on the calling thread):
// on a shared environment of the thread when `share` and one matches, else
// on a new one made through the locator with these folders (a null user data
// folder is derived). S_OK once started; otherwise the synchronous failure,
// and nothing of the creation goes on.
HRESULT StartCreation(View& view, Creation* creation, const wchar_t* browserFolder, const wchar_t* userDataFolder,
                      bool share);

// The browser's process of `environment` failed: every view on it fails once,
// pending ones included, and it is never reused.
void FailEnvironmentProcess(SharedEnvironment& environment, int kind);

// A view lets go of its environment; `callOut` is false when its thread
// ended (nothing of the runtime is released then).
void ReleaseEnvironment(SharedEnvironment* environment, bool callOut);

// Gives back a hold taken for something handed over about `environment`.
void DropEnvironmentHold(SharedEnvironment* environment);

// An environment's completion came on a wrong thread; taken up on its own.
void FailEnvironment(SharedEnvironment& environment, HRESULT failure);

}  // namespace embedding
