// The completion-handler objects as COM objects: the interfaces they answer,
// their reference count and when they free themselves, and their one answer
// per request.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/com_object.h"
#include "embedding/creation_chain.h"
#include "embedding/embedding_state.h"
#include "tests/embedding/allocation_probe.h"
#include "tests/support/fake_com_object.h"

using namespace common;
using namespace embedding;
using embedding_test::AllocationProbe;

namespace {

constexpr wchar_t kUrl[] = L"https://handler.example/";
// The address every test creation copies. Its length also gives the size of the creation's copy:
// 24 characters plus the terminator is 25 wchar_t, so 50 bytes where wchar_t is 2 bytes.
constexpr size_t kUrlLength = sizeof(kUrl) / sizeof(wchar_t) - 1;

// Both kinds behind one face, so every check runs for each.
struct Kind {
  const char* name;
  // Returns a handler holding one reference, or nullptr when any of its allocations is refused.
  IUnknown* (*make)();
  const IID* own;
  // The sibling handler's interface, which this kind must refuse.
  const IID* other;
};

// A creation for handlers made outside webview2_create; it is never the
// state's current one, and lives as long as its handlers.
Creation* NewCreation() { return Creation::Make(reinterpret_cast<HWND>(0x1234), kUrl, kUrlLength); }

// Makes a fresh creation and hands it to `make`. If the creation cannot be made, `make` is never
// called and nullptr comes back.
template <typename Handler>
IUnknown* WithNewCreation(Handler* (*make)(Creation*)) {
  Creation* creation = NewCreation();
  if (creation == nullptr) return nullptr;
  IUnknown* handler = make(creation);
  // Only this function's reference is dropped. The handler keeps the creation alive, as the live
  // count of three allocations checks.
  creation->Release();
  return handler;
}

IUnknown* MakeEnvironmentKind() { return WithNewCreation(&MakeEnvironmentCompletedHandler); }
IUnknown* MakeControllerKind() { return WithNewCreation(&MakeControllerCompletedHandler); }

// Each row's `other` is the other row's `own`, so each handler is tested against its sibling's
// interface.
const Kind kKinds[] = {
    {"environment-completed", &MakeEnvironmentKind, &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
     &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler},
    {"controller-completed", &MakeControllerKind, &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
     &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler},
};

TEST(DelegateInvokeHelper, AnswersIUnknownAndItsOwnInterfaceOnly) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    IUnknown* handler = kind.make();
    ASSERT_NE(handler, nullptr);
    struct Case {
      const char* name;
      const IID* iid;
      HRESULT result;
    };
    const Case cases[] = {
        {"IUnknown", &IID_IUnknown, S_OK},
        {"own handler interface", kind.own, S_OK},
        {"the other handler interface", kind.other, E_NOINTERFACE},
        {"environment", &IID_ICoreWebView2Environment, E_NOINTERFACE},
        {"IDispatch", &IID_IDispatch, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The sentinel shows whether QueryInterface wrote the out-pointer on both success and
      // refusal.
      void* out = reinterpret_cast<void*>(0x1);  // must be overwritten either way
      EXPECT_EQ(handler->QueryInterface(*c.iid, &out), c.result);
      if (c.result == S_OK) {
        EXPECT_EQ(out, static_cast<void*>(handler));
        // The answer carried a reference of its own.
        EXPECT_EQ(handler->Release(), 1u);
      } else {
        EXPECT_EQ(out, nullptr);
      }
    }
    // A null out-pointer is refused before any reference is taken, so the following Release still
    // drops the last one.
    EXPECT_EQ(handler->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(handler->Release(), 0u);
  }
}

TEST(DelegateInvokeHelper, StartsWithOneReferenceAndTheLastReleaseFreesItAndItsText) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const int before = AllocationProbe::Live();
    IUnknown* handler = kind.make();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(AllocationProbe::Live(), before + 3) << "the object, its creation and the creation's address";
    // From the starting count of 1, AddRef reports 2.
    EXPECT_EQ(handler->AddRef(), 2u);
    EXPECT_EQ(handler->Release(), 1u);
    // A Release that does not reach zero frees nothing.
    EXPECT_EQ(AllocationProbe::Live(), before + 3);
    EXPECT_EQ(handler->Release(), 0u);
    EXPECT_EQ(AllocationProbe::Live(), before);
  }
}

// Two threads each make 200000 AddRef/Release pairs. If any change were lost, the count would not
// be back at 1 and the AddRef below would not report 2.
TEST(DelegateInvokeHelper, ConcurrentCountChangesAreNotLost) {
  IUnknown* handler = MakeEnvironmentKind();
  ASSERT_NE(handler, nullptr);
  const auto churn = [handler] {
    for (int i = 0; i < 200000; ++i) {
      handler->AddRef();
      handler->Release();
    }
  };
  std::thread a(churn), b(churn);
  a.join();
  b.join();
  EXPECT_EQ(handler->AddRef(), 2u);
  handler->Release();
  EXPECT_EQ(handler->Release(), 0u);
}

TEST(DelegateInvokeHelper, RefusedMemoryGivesNoHandlerOrCreationAndLeaksNothing) {
  // All four sizes must differ so that refusing one size hits exactly one of the three
  // allocations.
  static_assert(sizeof(EnvironmentCompletedHandler) == sizeof(ControllerCompletedHandler));
  static_assert(sizeof(EnvironmentCompletedHandler) != (kUrlLength + 1) * sizeof(wchar_t));
  static_assert(sizeof(EnvironmentCompletedHandler) != sizeof(Creation));
  static_assert(sizeof(Creation) != (kUrlLength + 1) * sizeof(wchar_t));
  struct Case {
    const char* name;
    size_t size;
  };
  const Case cases[] = {
      {"the handler", sizeof(EnvironmentCompletedHandler)},
      {"its creation", sizeof(Creation)},
      {"the creation's copy of the address", (kUrlLength + 1) * sizeof(wchar_t)},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      const int before = AllocationProbe::Live();
      // Only the next allocation of exactly this size fails. Refused() then confirms that it was
      // reached once.
      AllocationProbe::RefuseNext(c.size);
      EXPECT_EQ(kind.make(), nullptr);
      EXPECT_EQ(AllocationProbe::Refused(), 1);
      EXPECT_EQ(AllocationProbe::Live(), before);
      // Clears the probe's refusal and tallies before the next case.
      AllocationProbe::Reset();
    }
  }
}

// ---------------------------------------------------------------------------
// One answer per request, and none for an abandoned creation. The object
// handed over counts its references, so anything kept of it shows.

class CountedObject final : public testing_support::FakeEnvironmentBase {
 public:
  // Shows whether the handler went on to ask the environment for a controller.
  int controllerRequests = 0;
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*) override {
    ++controllerRequests;
    // The current creation's first Invoke returns this result and records it as `late_failure`.
    return E_ACCESSDENIED;
  }

 private:
  bool Answers(REFIID) const override { return false; }
};

TEST(DelegateInvokeHelper, AnswersOnceAndNotAtAllForAnAbandonedCreation) {
  struct Case {
    const char* name;
    bool abandoned;
    HRESULT first;
    int controllerRequests;
  };
  const Case cases[] = {
      // The controller request fails at once: the step's own result.
      {"current creation", false, E_ACCESSDENIED, 1},
      {"abandoned creation", true, E_ABORT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmbeddingState& state = State();
    Creation* creation = NewCreation();
    ASSERT_NE(creation, nullptr);
    EnvironmentCompletedHandler* handler = MakeEnvironmentCompletedHandler(creation);
    ASSERT_NE(handler, nullptr);
    if (c.abandoned) creation->Abandon();
    // Set as webview2_create would set it, so any change the handler makes to it is visible.
    state.creation_pending = true;
    CountedObject environment;

    // The first answer is the only one that acts. An abandoned creation gives E_ABORT without
    // asking for a controller.
    EXPECT_EQ(handler->Invoke(S_OK, &environment), c.first);
    const bool pendingAfterFirst = state.creation_pending;
    const HRESULT failureAfterFirst = state.late_failure;
    // Later answers get E_UNEXPECTED, whether they report success or failure.
    EXPECT_EQ(handler->Invoke(S_OK, &environment), E_UNEXPECTED);
    EXPECT_EQ(handler->Invoke(E_FAIL, nullptr), E_UNEXPECTED);
    EXPECT_EQ(environment.controllerRequests, c.controllerRequests);
    EXPECT_EQ(environment.References(), 1) << "the environment is only borrowed";
    EXPECT_EQ(state.creation_pending, pendingAfterFirst) << "a second answer changed the state";
    EXPECT_EQ(state.late_failure, failureAfterFirst) << "a second answer changed the state";
    EXPECT_EQ(state.late_failure, c.abandoned ? S_OK : E_ACCESSDENIED);

    // Both references are dropped and the global state is reset to Idle, so the next case and
    // other tests start clean.
    handler->Release();
    creation->Release();
    state.creation_pending = false;
    state.late_failure = S_OK;
  }
}

// The count rule on its own: pinned at the largest signed 32-bit value, so a
// referenced object can never be counted down to zero by wrapping around.
TEST(ReferenceCount, APinnedCountNeverMoves) {
  struct Case {
    const char* name;
    LONG start;
    ULONG addRefResult;
    LONG afterAddRef;
    ULONG releaseResult;
    LONG afterRelease;
  };
  // Starting at one below the pin, AddRef reports 0x7FFFFFFF and stores the pin. Release then
  // reports 0x7FFFFFFE but leaves the stored count at the pin.
  const Case cases[] = {
      {"ordinary", 1, 2, 2, 1, 1},
      {"reaching the pin", kPinnedReferenceCount - 1, 0x7FFFFFFF, kPinnedReferenceCount, 0x7FFFFFFE,
       kPinnedReferenceCount},
      {"pinned", kPinnedReferenceCount, 0x7FFFFFFF, kPinnedReferenceCount, 0x7FFFFFFE, kPinnedReferenceCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A volatile LONG, as the interlocked counting functions take.
    volatile LONG count = c.start;
    EXPECT_EQ(IncrementReferenceCount(&count), c.addRefResult);
    EXPECT_EQ(count, c.afterAddRef);
    EXPECT_EQ(DecrementReferenceCount(&count), c.releaseResult);
    EXPECT_EQ(count, c.afterRelease);
  }
}

}  // namespace
