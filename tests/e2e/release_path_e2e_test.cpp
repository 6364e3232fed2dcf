// The runtime's last release, proved instruction by instruction: a thread of
// the runtime lets go of the library's handlers, and is stopped at each
// instruction of the library it runs on the way, one stop per run. At each
// stop the host destroys and frees its own reference; the image must still
// be mapped under the stopped thread. At each stop inside the shared exit
// (and the entries that jump to it) an unwinder must find the way out of the
// library from there: the exit's unwind data is right at every instruction.
// After the run the image must be gone.
//
// How the thread is followed: the library's Release entries are found in
// its code (the shared exit's known instructions, and the entries that jump
// to it) and get a breakpoint each; the entry's one instruction before the
// jump is carried out by the handler. From there the thread is stepped one
// instruction at a time while it runs library code; a call out of the library
// is let run at full speed up to a breakpoint at its return address; the
// walk ends where the thread leaves the library for good (a return to the
// runtime, or the jump to FreeLibrary).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/stand_in_host.h"

using namespace testing_support;

namespace {

constexpr DWORD kTrapFlag = 0x100;
constexpr BYTE kBreakpoint = 0xCC;

// The shared exit's first instructions: sub $56,%rsp; lea 40(%rsp),%r10;
// mov %r10,32(%rsp); call *%rax.
constexpr BYTE kExitStart[] = {0x48, 0x83, 0xEC, 0x38, 0x4C, 0x8D, 0x54, 0x24, 0x28,
                               0x4C, 0x89, 0x54, 0x24, 0x20, 0xFF, 0xD0};
// Its length, up to and with the jump through FreeLibrary's import slot.
constexpr int kExitLength = 45;

struct Walk {
  // The library's image and the entries that carry a breakpoint.
  BYTE* base = nullptr;
  SIZE_T size = 0;
  std::vector<BYTE*> entries;
  BYTE* exit = nullptr;
  // The followed thread, and the stop asked for (0: none).
  DWORD thread = 0;
  int stopAt = 0;
  // Instructions of the library the thread ran so far in this run.
  int steps = 0;
  // Where the outermost entry returns to, and its stack pointer there.
  DWORD64 outerReturn = 0;
  DWORD64 outerStack = 0;
  bool following = false;
  // A breakpoint at the return address of a call out, and the byte under it.
  BYTE* resumeAt = nullptr;
  BYTE resumeByte = 0;
  // What the stop found.
  HANDLE stopped = nullptr;
  HANDLE resume = nullptr;
  DWORD64 stoppedAt = 0;
  bool unwoundOut = false;
  std::string fault;
  std::string unwindNote;
};

Walk walk;

bool InImage(DWORD64 address) {
  return address >= reinterpret_cast<DWORD64>(walk.base) && address < reinterpret_cast<DWORD64>(walk.base) + walk.size;
}

void Poke(BYTE* at, BYTE value) {
  DWORD old = 0;
  VirtualProtect(at, 1, PAGE_EXECUTE_READWRITE, &old);
  *at = value;
  VirtualProtect(at, 1, old, &old);
  FlushInstructionCache(GetCurrentProcess(), at, 1);
}

// The shared exit, up to and with its jump to FreeLibrary, and the entries.
bool InExit(DWORD64 address) {
  auto* at = reinterpret_cast<BYTE*>(address);
  if (at >= walk.exit && at < walk.exit + kExitLength) return true;
  for (BYTE* entry : walk.entries) {
    if (at >= entry && at < entry + 12) return true;
  }
  return false;
}

// Unwinds from `context` through the library's frames; true when the first
// return address outside the library is the outermost entry's.
bool UnwindsOut(CONTEXT context) {
  for (int frame = 0; frame < 64 && InImage(context.Rip); ++frame) {
    DWORD64 imageBase = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &imageBase, nullptr);
    if (function == nullptr) {
      // Code without unwind data: the return address is on top.
      context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
      context.Rsp += 8;
      continue;
    }
    void* handlerData = nullptr;
    DWORD64 establisher = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, imageBase, context.Rip, function, &context, &handlerData, &establisher,
                     nullptr);
  }
  if (context.Rip == walk.outerReturn && context.Rsp == walk.outerStack + 8) return true;
  char text[160];
  std::snprintf(text, sizeof(text), "unwound to %llx (stack %llx), expected %llx (stack %llx)",
                static_cast<unsigned long long>(context.Rip), static_cast<unsigned long long>(context.Rsp),
                static_cast<unsigned long long>(walk.outerReturn),
                static_cast<unsigned long long>(walk.outerStack + 8));
  walk.unwindNote = text;
  return false;
}

// One instruction of the library is about to run on the followed thread.
void AtInstruction(CONTEXT* context) {
  ++walk.steps;
  if (walk.steps != walk.stopAt) return;
  walk.stoppedAt = context->Rip;
  walk.unwoundOut = !InExit(context->Rip) || UnwindsOut(*context);
  SignalObjectAndWait(walk.stopped, walk.resume, INFINITE, FALSE);
}

LONG CALLBACK Follow(EXCEPTION_POINTERS* pointers) {
  const DWORD code = pointers->ExceptionRecord->ExceptionCode;
  CONTEXT* context = pointers->ContextRecord;
  auto* address = static_cast<BYTE*>(pointers->ExceptionRecord->ExceptionAddress);
  if (code == EXCEPTION_BREAKPOINT) {
    if (address == walk.resumeAt && GetCurrentThreadId() == walk.thread) {
      // Back from a call out: step on.
      Poke(walk.resumeAt, walk.resumeByte);
      walk.resumeAt = nullptr;
      context->Rip = reinterpret_cast<DWORD64>(address);
      AtInstruction(context);
      context->EFlags |= kTrapFlag;
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    for (BYTE* entry : walk.entries) {
      if (address != entry) continue;
      // The entry's own instruction, carried out here: lea disp32(%rip),%rax.
      const LONG displacement = *reinterpret_cast<LONG UNALIGNED*>(entry + 3);
      context->Rax = reinterpret_cast<DWORD64>(entry + 7 + displacement);
      context->Rip = reinterpret_cast<DWORD64>(entry + 7);
      if (GetCurrentThreadId() == walk.thread) {
        if (!walk.following) {
          walk.following = true;
          walk.outerStack = context->Rsp;
          walk.outerReturn = *reinterpret_cast<DWORD64*>(context->Rsp);
        }
        CONTEXT at = *context;
        at.Rip = reinterpret_cast<DWORD64>(entry);
        at.Rax = 0;
        AtInstruction(&at);
        AtInstruction(context);
        context->EFlags |= kTrapFlag;
      }
      return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (code != EXCEPTION_SINGLE_STEP || GetCurrentThreadId() != walk.thread || !walk.following) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  const DWORD64 rip = context->Rip;
  if (InImage(rip)) {
    AtInstruction(context);
    context->EFlags |= kTrapFlag;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  const DWORD64 top = *reinterpret_cast<DWORD64*>(context->Rsp);
  if (context->Rsp < walk.outerStack && InImage(top)) {
    // A call out of the library: run it at full speed up to its return.
    walk.resumeAt = reinterpret_cast<BYTE*>(top);
    walk.resumeByte = *walk.resumeAt;
    Poke(walk.resumeAt, kBreakpoint);
  } else {
    // Out for good: returned to the runtime, or jumped to FreeLibrary.
    walk.following = false;
  }
  context->EFlags &= ~kTrapFlag;
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The library's Release entries: each is `lea disp32(%rip),%rax` followed by
// a jump to the shared exit, whose first instructions are known.
bool FindEntries(HMODULE module) {
  MEMORY_BASIC_INFORMATION info = {};
  walk.base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(walk.base + dos->e_lfanew);
  walk.size = nt->OptionalHeader.SizeOfImage;
  (void)info;
  BYTE* exit = nullptr;
  for (SIZE_T i = 0; i + sizeof(kExitStart) < walk.size; ++i) {
    if (memcmp(walk.base + i, kExitStart, sizeof(kExitStart)) == 0) {
      exit = walk.base + i;
      break;
    }
  }
  if (exit == nullptr) return false;
  walk.exit = exit;
  walk.entries.clear();
  for (SIZE_T i = 0; i + 12 < walk.size; ++i) {
    BYTE* at = walk.base + i;
    if (at[0] != 0x48 || at[1] != 0x8D || at[2] != 0x05) continue;
    BYTE* target = nullptr;
    if (at[7] == 0xE9) target = at + 12 + *reinterpret_cast<LONG UNALIGNED*>(at + 8);
    if (at[7] == 0xEB) target = at + 9 + static_cast<signed char>(at[8]);
    if (target == exit) walk.entries.push_back(at);
  }
  return !walk.entries.empty();
}

// One run: a ready view whose handlers the runtime keeps, let go of on a
// thread of the runtime's, stopped at instruction `stopAt` of the library
// (0: not stopped). Returns the library instructions run, or -1 on failure.
int OneRun(StandInHost& host, int stopAt, std::string& fault) {
  StandInClient& standIn = host.standIn;
  const std::wstring dllPath = BuiltDllPath();
  auto* dll = new BuiltDll();
  if (!dll->Ok()) {
    fault = "the DLL did not load";
    return -1;
  }
  StandInConfig config = {};
  config.keepHandlers = TRUE;
  standIn.Configure(config);
  if (dll->Create(host.window.Get(), L"https://release.example/") != 0 ||
      !StandInPumpUntil([&] {
        const StandInJournal j = standIn.Journal();
        return j.invokesDelivered >= 2 && j.pendingInvokes == 0;
      })) {
    fault = "no ready view";
    return -1;
  }
  if (!FindEntries(dll->Module())) {
    fault = "the library's Release entries were not found";
    return -1;
  }
  for (BYTE* entry : walk.entries) Poke(entry, kBreakpoint);
  walk.stopAt = stopAt;
  walk.steps = 0;
  walk.following = false;
  walk.stoppedAt = 0;
  ResetEvent(walk.stopped);
  ResetEvent(walk.resume);
  bool freed = false;
  std::thread runtime([&] {
    walk.thread = GetCurrentThreadId();
    standIn.ReleaseKeptHandlers();
  });
  HANDLE waits[] = {walk.stopped};
  while (stopAt != 0 && WaitForMultipleObjects(1, waits, FALSE, 20000) == WAIT_OBJECT_0) {
    // Stopped inside the library: the host destroys and frees.
    dll->Destroy();
    delete dll;
    dll = nullptr;
    freed = true;
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(reinterpret_cast<void*>(walk.stoppedAt), &info, sizeof(info)) != sizeof(info) ||
        info.State != MEM_COMMIT || info.Type != MEM_IMAGE) {
      fault = "the image was unmapped under the stopped thread";
    }
    if (!walk.unwoundOut && fault.empty()) {
      char text[96];
      std::snprintf(text, sizeof(text), "no unwind out of the library from +%llx: ",
                    static_cast<unsigned long long>(walk.stoppedAt - reinterpret_cast<DWORD64>(walk.base)));
      fault = text + walk.unwindNote;
    }
    SetEvent(walk.resume);
    break;
  }
  runtime.join();
  walk.thread = 0;
  const int steps = walk.steps;
  if (!freed) {
    dll->Destroy();
    delete dll;
  }
  // The runtime let go of everything: the image goes.
  StandInPumpUntil([&] { return GetModuleHandleW(dllPath.c_str()) == nullptr; }, 2000);
  if (GetModuleHandleW(dllPath.c_str()) != nullptr && fault.empty()) fault = "the image stayed mapped";
  if (stopAt != 0 && walk.stoppedAt == 0 && fault.empty()) fault = "the stop was never reached";
  return fault.empty() ? steps : -1;
}

// The stops are shared out among a few processes, each taking every
// kShards-th instruction, so that each stays quick on a loaded machine.
constexpr int kShards = 4;

int RunEveryStop(const int& shard) {
  StandInHost host(L"release");
  CHECK(!host.folder.empty());
  CHECK(host.standIn.Ok());
  walk.stopped = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  walk.resume = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  PVOID handler = AddVectoredExceptionHandler(1, Follow);
  CHECK(handler != nullptr);
  std::string fault;
  const int total = OneRun(host, 0, fault);
  if (total <= 0) std::fprintf(stderr, "counting run: %s\n", fault.c_str());
  CHECK(total > 0);
  std::fprintf(stderr, "%d instructions of the library on the release path\n", total);
  for (int stop = 1 + shard; stop <= total; stop += kShards) {
    if (OneRun(host, stop, fault) < 0) {
      std::fprintf(stderr, "stop %d of %d: %s\n", stop, total, fault.c_str());
      return 1;
    }
  }
  RemoveVectoredExceptionHandler(handler);
  return 0;
}

class ReleasePath : public ::testing::TestWithParam<int> {};

TEST_P(ReleasePath, NoInstructionOfTheImageRunsAfterItCanGo) { ExpectPassesInAChild(&RunEveryStop, GetParam()); }

INSTANTIATE_TEST_SUITE_P(Shards, ReleasePath, ::testing::Range(0, kShards),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "EveryFourthStopFrom" + std::to_string(info.param + 1);
                         });

}  // namespace
