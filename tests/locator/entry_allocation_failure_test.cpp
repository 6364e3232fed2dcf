// The locator entry when its retry wrapper cannot be allocated: the attempts
// still run, with no handler for the client library. The non-throwing
// allocation of this whole executable is replaced by one that a test can make
// fail.
#include <windows.h>

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "locator/create_environment.h"
#include "tests/locator/entry_fakes.h"
#include "tests/stand_in_runtime/stand_in_control.h"
#include "tests/support/runtime_layout.h"

namespace {
bool g_failNothrowAllocation = false;
int g_refusedAllocations = 0;
}  // namespace

// Otherwise it allocates as the standard one does, so the ordinary delete
// takes back what it hands out.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowAllocation) {
    ++g_refusedAllocations;
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

TEST(EntryAllocationFailure, AttemptsRunWithoutAHandler) {
  testing_support::RuntimeLayout layout(L"entry-allocation");
  const std::wstring folder = layout.AddRuntimeFolder(L"120.0.2210.91");
  ASSERT_FALSE(folder.empty());
  StandInClient client(testing_support::RuntimeLayout::ClientLibraryPath(folder).c_str());
  ASSERT_TRUE(client.Ok());
  client.Reset();

  entry_fakes::RecordingHandler caller;
  g_failNothrowAllocation = true;
  const HRESULT hr = locator::CreateEnvironmentWithOptions(folder.c_str(), L"C:\\entry-data", nullptr, &caller);
  g_failNothrowAllocation = false;

  EXPECT_GT(g_refusedAllocations, 0);
  const StandInJournal j = client.Journal();
  ASSERT_EQ(j.exportCalls, 2) << "the stand-in refuses a null handler, so both attempts reach it";
  EXPECT_TRUE(j.exports[0].handlerWasNull);
  EXPECT_TRUE(j.exports[1].handlerWasNull);
  EXPECT_EQ(hr, j.exports[1].result) << "the entry returns what the client library said";
  EXPECT_EQ(caller.References(), 1) << "nothing holds the caller's handler";

  StandInPumpFor(200);
  EXPECT_TRUE(caller.calls.empty());
}

}  // namespace
