#include "embedding/default_view.h"
#include "embedding/thread_context.h"

namespace embedding {
namespace {

void ReleaseIfOurs(View& view, void* self) {
  if (view.thread == nullptr || view.thread != self) return;
  // Host code is not called from the loader: scripts out go without a word,
  // and dispatches queued are dropped.
  Delivery* dispatches = LetGoOfView(view, Ending::kUnload);
  while (Delivery* node = dispatches) {
    dispatches = node->next;
    delete node;
  }
}

void SilenceWindow(ThreadContext& thread, void* self) {
  if (thread.window == nullptr) return;
  if (&thread == self) {
    DestroyWindow(thread.window);
  } else {
    SetWindowLongPtrW(thread.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
  }
  thread.window = nullptr;
}

}  // namespace

void ReleaseViewsAtUnload(bool byHost) {
  if (!byHost) return;
  ThreadContext* self = ThreadContext::Current();
  if (self == nullptr) return;
  ReleaseIfOurs(DefaultView(), self);
  ForEachHandleView(&ReleaseIfOurs, self);
}

void SilenceWindowsAtUnload() {
  ThreadContext::ForEach(&SilenceWindow, ThreadContext::Current());
  ThreadContext::FreeSlot();
}

}  // namespace embedding
