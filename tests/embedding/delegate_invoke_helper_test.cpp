// The completion-handler objects as COM objects: the interfaces they answer,
// their reference count and when they free themselves.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "common/com_object.h"
#include "embedding/creation_chain.h"
#include "tests/embedding/allocation_probe.h"

using namespace common;
using namespace embedding;
using embedding_test::AllocationProbe;

namespace {

constexpr wchar_t kUrl[] = L"https://handler.example/";
constexpr size_t kUrlLength = sizeof(kUrl) / sizeof(wchar_t) - 1;

// Both kinds behind one face, so every check runs for each.
struct Kind {
  const char* name;
  IUnknown* (*make)();
  const IID* own;
  const IID* other;
};

IUnknown* MakeEnvironmentKind() { return MakeEnvironmentCompletedHandler(kUrl, kUrlLength); }
IUnknown* MakeControllerKind() { return MakeControllerCompletedHandler(kUrl, kUrlLength); }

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
    EXPECT_EQ(AllocationProbe::Live(), before + 2) << "the object and its own copy of the address";
    EXPECT_EQ(handler->AddRef(), 2u);
    EXPECT_EQ(handler->Release(), 1u);
    EXPECT_EQ(AllocationProbe::Live(), before + 2);
    EXPECT_EQ(handler->Release(), 0u);
    EXPECT_EQ(AllocationProbe::Live(), before);
  }
}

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

TEST(DelegateInvokeHelper, RefusedMemoryGivesNoHandlerAndLeaksNothing) {
  struct Case {
    const char* name;
    size_t size;
  };
  static_assert(sizeof(EnvironmentCompletedHandler) == sizeof(ControllerCompletedHandler));
  static_assert(sizeof(EnvironmentCompletedHandler) != (kUrlLength + 1) * sizeof(wchar_t));
  const Case cases[] = {
      {"the object", sizeof(EnvironmentCompletedHandler)},
      {"its copy of the address", (kUrlLength + 1) * sizeof(wchar_t)},
  };
  for (const Kind& kind : kKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      const int before = AllocationProbe::Live();
      AllocationProbe::RefuseNext(c.size);
      EXPECT_EQ(kind.make(), nullptr);
      EXPECT_EQ(AllocationProbe::Refused(), 1);
      EXPECT_EQ(AllocationProbe::Live(), before);
      AllocationProbe::Reset();
    }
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
  const Case cases[] = {
      {"ordinary", 1, 2, 2, 1, 1},
      {"reaching the pin", kPinnedReferenceCount - 1, 0x7FFFFFFF, kPinnedReferenceCount, 0x7FFFFFFE,
       kPinnedReferenceCount},
      {"pinned", kPinnedReferenceCount, 0x7FFFFFFF, kPinnedReferenceCount, 0x7FFFFFFE, kPinnedReferenceCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    volatile LONG count = c.start;
    EXPECT_EQ(IncrementReferenceCount(&count), c.addRefResult);
    EXPECT_EQ(count, c.afterAddRef);
    EXPECT_EQ(DecrementReferenceCount(&count), c.releaseResult);
    EXPECT_EQ(count, c.afterRelease);
  }
}

}  // namespace
