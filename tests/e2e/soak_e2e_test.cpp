// A thousand full cycles in one process: nothing may pile up. After a
// warm-up, handles and heap bytes stay flat, every destroy leaves the runtime
// with no live object, and the client library is not kept loaded beyond what
// its own "DllCanUnloadNow" export allows.
#include <windows.h>

#include <gtest/gtest.h>

#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/built_dll.h"
#include "tests/support/runtime_layout.h"

using namespace testing_support;

namespace {

constexpr int kWarmupCycles = 50;
constexpr int kCycles = 1000;
// Bounds on growth between the end of the warm-up and the end of the soak.
// A leak of one object per cycle (a handler, a copied text, a handle) would
// exceed them by far: 950 cycles times at least 32 bytes is 30 KiB.
constexpr DWORD kHandleGrowthBound = 4;
constexpr SIZE_T kHeapGrowthBound = 8 * 1024;

// Bytes in use across every heap of the process.
SIZE_T HeapBytesInUse() {
  HANDLE heaps[64];
  const DWORD count = GetProcessHeaps(64, heaps);
  SIZE_T busy = 0;
  for (DWORD i = 0; i < count && i < 64; ++i) {
    if (!HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heaps[i], &entry)) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += entry.cbData;
    }
    HeapUnlock(heaps[i]);
  }
  return busy;
}

DWORD HandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

}  // namespace

TEST(Soak, ThousandCyclesLeaveNothingBehind) {
  RuntimeLayout layout(L"soak");
  const std::wstring folder = layout.Install(HKEY_LOCAL_MACHINE, kStableChannel, L"120.0.2210.91");
  ASSERT_FALSE(folder.empty());
  const std::wstring clientPath = RuntimeLayout::ClientLibraryPath(folder);

  BuiltDll dll;
  ASSERT_TRUE(dll.Ok());
  HostWindow host;
  SIZE_T heapAfterWarmup = 0;
  DWORD handlesAfterWarmup = 0;

  {
    StandInClient standIn(clientPath.c_str());
    ASSERT_TRUE(standIn.Ok());
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      if (cycle == kWarmupCycles) {
        heapAfterWarmup = HeapBytesInUse();
        handlesAfterWarmup = HandleCount();
      }
      const LONG navigationsBefore = standIn.Journal().navigateCalls;
      ASSERT_EQ(dll.Create(host.Get(), L"https://example.org/"), 0) << "cycle " << cycle;
      ASSERT_TRUE(StandInPumpUntil([&] { return standIn.Journal().navigateCalls > navigationsBefore; }))
          << "cycle " << cycle;
      ASSERT_EQ(dll.Resize(320, 200), S_OK);
      ASSERT_EQ(dll.Navigate(L"https://example.org/next"), S_OK);
      ASSERT_EQ(dll.ExecuteScript(L"1 + 1"), S_OK);
      dll.Destroy();

      const StandInJournal journal = standIn.Journal();
      ASSERT_EQ(journal.liveEnvironments + journal.liveControllers + journal.liveViews, 0) << "cycle " << cycle;
      ASSERT_EQ(journal.heldHandlers, 0) << "cycle " << cycle;
      ASSERT_EQ(journal.pendingInvokes, 0) << "cycle " << cycle;
      if (cycle % 100 == 99) standIn.Reset();  // keeps the journal's counters small
    }
    EXPECT_LE(HandleCount(), handlesAfterWarmup + kHandleGrowthBound);
    const SIZE_T heapAtEnd = HeapBytesInUse();
    EXPECT_LE(heapAtEnd, heapAfterWarmup + kHeapGrowthBound)
        << "heap grew by " << (heapAtEnd - heapAfterWarmup) << " bytes over " << (kCycles - kWarmupCycles)
        << " cycles";
  }

  // The client library is asked "DllCanUnloadNow" right after each creation
  // call, while that creation's work is still under way: it answers S_FALSE,
  // so it stays loaded for the process, as one without the export does.
  EXPECT_NE(GetModuleHandleW(clientPath.c_str()), nullptr) << "the client library was freed after saying S_FALSE";
}
