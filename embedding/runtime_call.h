// A call the runtime makes on one of the library's objects for a creation.
// On the creation's own thread it is a library frame: callbacks it causes
// are drained as it returns. On any other thread it touches nothing of the
// library's state: the handler hands what it carries over to the creation's
// thread instead (or, for a completion that carries objects, ends the
// creation with RPC_E_WRONG_THREAD). The runtime holds the object it calls,
// so the image stays mapped for the length of the call.
#pragma once

#include "embedding/creation.h"
#include "embedding/thread_context.h"

namespace embedding {

class RuntimeCall {
 public:
  explicit RuntimeCall(const Creation& creation)
      : thread_(ThreadContext::Current() == creation.Thread() ? creation.Thread() : nullptr),
        frame_(thread_, LibraryFrame::kRuntimeCall) {}

  // The call came on the creation's own thread.
  bool OnOwnThread() const { return thread_ != nullptr; }
  // The creation's thread let go of its record (its last view went): the
  // creation was given up before, and nothing is handed over.
  static bool Retired(const Creation& creation) { return creation.Thread()->retired; }
  ThreadContext* Thread() const { return thread_; }

 private:
  ThreadContext* thread_;
  LibraryFrame frame_;
};

}  // namespace embedding
