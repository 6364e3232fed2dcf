// The locator's string buffer: every operation as a row of expected length,
// capacity, content and terminator; comparisons; and the programming errors
// that must stop the process instead of corrupting memory.
#include "locator/wide_string.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <vector>

using locator::WideStringBuffer;
using locator::WideStringView;

namespace {

constexpr uint64_t kAllOnes = UINT64_MAX;

// Text that never lives in the buffer under test; views of huge lengths point
// here so that an aliasing check cannot be what refuses them.
const wchar_t kElsewhere[] = L"elsewhere";

// Sets up a case's starting content. A failed Assign is only a non-fatal expectation, so the row
// still checks the shape it left. Returning the same buffer lets the operation under test chain
// onto it.
WideStringBuffer& Holding(WideStringBuffer& buffer, const wchar_t* text) {
  EXPECT_TRUE(buffer.Assign(text));
  return buffer;
}

struct OperationCase {
  const char* name;
  // Sets the buffer up and performs the operation under test; its result.
  std::function<bool(WideStringBuffer&)> operation;
  bool result;
  uint64_t length;
  // Units usable for text, not counting the terminator. The storage holds one unit more, as the
  // SetLengthAtCapacity row shows: with capacity 5, index 5 still takes the NUL.
  uint64_t capacity;
  // Expected storage: the first `length` code units. Null: no storage at all.
  const wchar_t* content;
};
// Lets gtest print a failing parameter by its name instead of dumping the bytes of the
// std::function member.
void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }

const std::vector<OperationCase>& OperationCases() {
  // A function-local static is built once, when ValuesIn first asks for it, and the returned
  // reference stays valid. Worked rows: ReserveBytes expects capacity bytes/2 + 1, so 10 gives 6
  // and 7 gives 4. Appending kAllOnes - 1 units to "abc" totals 3 + kAllOnes - 1, which wraps to 1
  // in 64 bits. Appending it to "a" totals exactly kAllOnes.
  static const std::vector<OperationCase> cases = {
      {"NewBuffer", [](WideStringBuffer&) { return true; }, true, 0, 0, nullptr},
      {"ReserveZeroAllocatesNothing", [](WideStringBuffer& b) { return b.Reserve(0); }, true, 0, 0, nullptr},
      {"ReserveGivesAnEmptyTerminatedStorage", [](WideStringBuffer& b) { return b.Reserve(5); }, true, 0, 5, L""},
      {"ReserveSmallerKeepsCapacity",
       [](WideStringBuffer& b) { return b.Reserve(5) && b.Reserve(3); }, true, 0, 5, L""},
      {"ReserveGrowsExactlyAndKeepsContent",
       [](WideStringBuffer& b) { return Holding(b, L"abc").Reserve(10); }, true, 3, 10, L"abc"},
      {"ReserveAllOnesIsRefusedWithoutChange",
       [](WideStringBuffer& b) { return Holding(b, L"abc").Reserve(kAllOnes); }, false, 3, 3, L"abc"},
      {"ReserveAllOnesOnNewBufferAllocatesNothing",
       [](WideStringBuffer& b) { return b.Reserve(kAllOnes); }, false, 0, 0, nullptr},
      {"ReserveBytesLeavesRoomForTheReportedBytes",
       [](WideStringBuffer& b) { return b.ReserveBytes(10); }, true, 0, 6, L""},
      {"ReserveBytesOfOddCountRoundsDown",
       [](WideStringBuffer& b) { return b.ReserveBytes(7); }, true, 0, 4, L""},

      {"AssignToNewBufferReservesExactly", [](WideStringBuffer& b) { return b.Assign(L"abc"); }, true, 3, 3, L"abc"},
      {"AssignEmptyViewToNewBufferAllocatesNothing",
       [](WideStringBuffer& b) { return b.Assign(WideStringView()); }, true, 0, 0, nullptr},
      {"AssignEmptyKeepsStorageWithTerminatorAtZero",
       [](WideStringBuffer& b) { return Holding(b, L"abc").Assign(L""); }, true, 0, 3, L""},
      {"AssignShorterKeepsCapacity",
       [](WideStringBuffer& b) { return Holding(b, L"abcdef").Assign(L"xy"); }, true, 2, 6, L"xy"},
      {"AssignLongerGrowsExactly",
       [](WideStringBuffer& b) { return Holding(b, L"ab").Assign(L"wxyz"); }, true, 4, 4, L"wxyz"},
      {"AssignOfUnterminatedViewTakesOnlyItsLength",
       [](WideStringBuffer& b) { return b.Assign(WideStringView(L"abcdef", 2)); }, true, 2, 2, L"ab"},
      {"RefusedAssignStillLosesTheOldContent",
       [](WideStringBuffer& b) { return Holding(b, L"abc").Assign(WideStringView(kElsewhere, kAllOnes)); },
       false, 0, 3, L""},

      {"AppendGrowsFromThreeToExactlySix",
       [](WideStringBuffer& b) { return Holding(b, L"abc").Append(L"def"); }, true, 6, 6, L"abcdef"},
      {"AppendWithinCapacityDoesNotGrow",
       [](WideStringBuffer& b) { return b.Reserve(8) && b.Append(L"ab") && b.Append(L"cd"); }, true, 4, 8, L"abcd"},
      {"AppendToNewBuffer", [](WideStringBuffer& b) { return b.Append(L"ab"); }, true, 2, 2, L"ab"},
      {"AppendEmptyViewChangesNothing",
       [](WideStringBuffer& b) { return Holding(b, L"abc").Append(L""); }, true, 3, 3, L"abc"},
      {"AppendEmptyViewToNewBufferAllocatesNothing",
       [](WideStringBuffer& b) { return b.Append(WideStringView()); }, true, 0, 0, nullptr},
      {"AppendWhoseTotalOverflowsIsRefusedWithoutChange",
       [](WideStringBuffer& b) { return Holding(b, L"abc").Append(WideStringView(kElsewhere, kAllOnes - 1)); },
       false, 3, 3, L"abc"},
      {"AppendReachingAllOnesIsRefusedWithoutChange",
       [](WideStringBuffer& b) { return Holding(b, L"a").Append(WideStringView(kElsewhere, kAllOnes - 1)); },
       false, 1, 1, L"a"},

      {"SetLengthAtCapacityTerminatesInTheExtraUnit",
       [](WideStringBuffer& b) {
         // With length 3 and capacity 5, indices 3 and 4 are spare units that may be written
         // directly.
         if (!Holding(b, L"abc").Reserve(5)) return false;
         b.Data()[3] = L'd';  // an outside writer fills the storage
         b.Data()[4] = L'e';
         return b.SetLength(5);
       },
       true, 5, 5, L"abcde"},
      {"SetLengthPastCapacityIsRefusedWithoutChange",
       [](WideStringBuffer& b) { return b.Reserve(5) && Holding(b, L"abc").SetLength(6); }, false, 3, 5, L"abc"},
      {"SetLengthShortensAndTerminates",
       [](WideStringBuffer& b) { return Holding(b, L"abcdef").SetLength(2); }, true, 2, 6, L"ab"},
      {"SetLengthZeroWithoutStorageWritesNothing",
       [](WideStringBuffer& b) { return b.SetLength(0); }, true, 0, 0, nullptr},
      {"SetLengthOneWithoutStorageIsRefused",
       [](WideStringBuffer& b) { return b.SetLength(1); }, false, 0, 0, nullptr},

      {"SetAtBelowLengthOverwrites",
       [](WideStringBuffer& b) { return Holding(b, L"abc").SetAt(1, L'X'); }, true, 3, 3, L"aXc"},
      {"SetAtLengthCannotOverwriteTheTerminator",
       [](WideStringBuffer& b) { return Holding(b, L"abc").SetAt(3, L'X'); }, false, 3, 3, L"abc"},
      {"SetAtOnNewBufferIsRefused", [](WideStringBuffer& b) { return b.SetAt(0, L'X'); }, false, 0, 0, nullptr},

      {"ClearKeepsStorage",
       [](WideStringBuffer& b) { Holding(b, L"abc").Clear(); return true; }, true, 0, 3, L""},
      {"ResetFreesStorage",
       [](WideStringBuffer& b) { Holding(b, L"abc").Reset(); return true; }, true, 0, 0, nullptr},
      {"ResetTwiceIsHarmless",
       [](WideStringBuffer& b) { Holding(b, L"abc").Reset(); b.Reset(); return true; }, true, 0, 0, nullptr},
      {"ResetOfNeverReservedBufferIsHarmless",
       [](WideStringBuffer& b) { b.Reset(); b.Reset(); return true; }, true, 0, 0, nullptr},
      {"ReservedAgainAfterReset",
       [](WideStringBuffer& b) { Holding(b, L"abc").Reset(); return b.Append(L"de"); }, true, 2, 2, L"de"},
  };
  return cases;
}

// An empty class, needed only because TEST_P and INSTANTIATE_TEST_SUITE_P require a named
// parameterized fixture.
class WideStringBufferOperation : public testing::TestWithParam<OperationCase> {};

TEST_P(WideStringBufferOperation, LeavesExpectedShape) {
  const OperationCase& c = GetParam();
  WideStringBuffer buffer;
  EXPECT_EQ(c.operation(buffer), c.result);
  EXPECT_EQ(buffer.Length(), c.length);
  EXPECT_EQ(buffer.Capacity(), c.capacity);
  // IsEmpty must agree with Length in every row, whether storage exists or not.
  EXPECT_EQ(buffer.IsEmpty(), c.length == 0);
  // A null `content` means the buffer must own no storage. There is then no terminator to read, so
  // the case ends here.
  if (c.content == nullptr) {
    EXPECT_EQ(buffer.Data(), nullptr);
    return;
  }
  // ASSERT stops the case before the lines below dereference a null pointer.
  ASSERT_NE(buffer.Data(), nullptr);
  // Only the first Length units are compared. Storage past the length is ignored, and `c.content`
  // is read up to its own NUL.
  EXPECT_EQ(std::wstring(buffer.Data(), buffer.Length()), std::wstring(c.content));
  EXPECT_EQ(buffer.Data()[buffer.Length()], L'\0') << "terminator at index length";
}

// Each row's name becomes the test name, so names must be unique and consist of letters, digits
// and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Table, WideStringBufferOperation, testing::ValuesIn(OperationCases()),
                         [](const testing::TestParamInfo<OperationCase>& info) { return info.param.name; });

// Constructing with a count is expected to leave the same shape as Reserve(7) on a new buffer: 7
// usable units and a NUL at index 0.
TEST(WideStringBuffer, ConstructionWithCapacityReserves) {
  WideStringBuffer sized(7);
  EXPECT_EQ(sized.Capacity(), 7u);
  EXPECT_EQ(sized.Length(), 0u);
  ASSERT_NE(sized.Data(), nullptr);
  EXPECT_EQ(sized.Data()[0], L'\0');
}

// A reservation whose byte count cannot be expressed must reach the allocator
// as an impossible request, never as a small wrapped size that would then be
// overrun by the copy.
TEST(WideStringBuffer, HugeReservationAsksTheAllocatorForTheImpossible) {
  // With the 2-byte wchar_t of Windows, each count needs at least 2^63 bytes. 2^63 units are 2^64
  // bytes, which wraps to 0 in 64-bit arithmetic. kAllOnes - 1 units plus a terminator are
  // kAllOnes units, which also wraps when doubled.
  for (uint64_t n : {kAllOnes - 1, uint64_t{1} << 62, uint64_t{1} << 63}) {
    WideStringBuffer buffer;
    ASSERT_TRUE(buffer.Assign(L"abc"));
    bool refusedByAllocator = false;
    try {
      (void)buffer.Reserve(n);
    } catch (const std::bad_alloc&) {
      refusedByAllocator = true;
    }
    // A Reserve that returns false without throwing also fails here. Only a std::bad_alloc from
    // the allocator passes.
    EXPECT_TRUE(refusedByAllocator) << "n=" << n;
    // After the throw, the old content and capacity must still be intact.
    EXPECT_TRUE(buffer.Equals(L"abc")) << "n=" << n;
    EXPECT_EQ(buffer.Capacity(), 3u) << "n=" << n;
  }
}

struct EqualsCase {
  const char* name;
  std::function<void(WideStringBuffer&)> setup;
  WideStringView view;
  bool equal;
};
void PrintTo(const EqualsCase& c, std::ostream* os) { *os << c.name; }

class WideStringBufferEquals : public testing::TestWithParam<EqualsCase> {};

TEST_P(WideStringBufferEquals, ComparesExactly) {
  WideStringBuffer buffer;
  // Each row gets a new buffer, so setups never see one another's state.
  GetParam().setup(buffer);
  EXPECT_EQ(buffer.Equals(GetParam().view), GetParam().equal);
}

// Leaves the buffer never reserved, with no storage at all.
const auto kNew = [](WideStringBuffer&) {};
const auto kAbc = [](WideStringBuffer& b) { ASSERT_TRUE(b.Assign(L"abc")); };

INSTANTIATE_TEST_SUITE_P(
    Table, WideStringBufferEquals,
    testing::Values(
        EqualsCase{"EmptyViewAndNewBuffer", kNew, WideStringView(), true},
        EqualsCase{"EmptyViewAndReleasedBuffer",
                   [](WideStringBuffer& b) { ASSERT_TRUE(b.Assign(L"abc")); b.Reset(); }, WideStringView(), true},
        EqualsCase{"EmptyViewAndClearedBuffer",
                   [](WideStringBuffer& b) { ASSERT_TRUE(b.Assign(L"abc")); b.Clear(); }, L"", true},
        EqualsCase{"EmptyViewAndText", kAbc, L"", false},
        EqualsCase{"SameText", kAbc, L"abc", true},
        EqualsCase{"ShorterView", kAbc, L"ab", false},
        EqualsCase{"LongerView", kAbc, L"abcd", false},
        EqualsCase{"OtherCase", kAbc, L"ABC", false},
        EqualsCase{"UnterminatedViewOfSameUnits", kAbc, WideStringView(L"abcdef", 3), true},
        EqualsCase{"TextAndNewBuffer", kNew, L"abc", false},
        EqualsCase{"TextAndClearedBuffer",
                   [](WideStringBuffer& b) { ASSERT_TRUE(b.Assign(L"abc")); b.Clear(); }, L"abc", false},
        EqualsCase{"TextAndSameLengthOutsideWrite",
                   [](WideStringBuffer& b) {
                     // Fills storage directly and then sets the length, so Equals faces equal
                     // lengths whose last unit differs ('d' against 'c').
                     ASSERT_TRUE(b.Reserve(3));
                     b.Data()[0] = L'a';
                     b.Data()[1] = L'b';
                     b.Data()[2] = L'd';
                     ASSERT_TRUE(b.SetLength(3));
                   },
                   L"abc", false}),
    [](const testing::TestParamInfo<EqualsCase>& info) { return info.param.name; });

TEST(WideStringView, MeasuresTerminatedTextAndTakesSubViews) {
  const WideStringView view(L"abcdef");
  EXPECT_EQ(view.length, 6u);
  const WideStringView tail = view.Sub(4);
  EXPECT_EQ(std::wstring(tail.data, tail.length), L"ef");
  // A start equal to the length is accepted, as is a count of 0 there.
  EXPECT_TRUE(view.Sub(6).IsEmpty()) << "a start at the end gives the empty view";
  const WideStringView middle = view.Sub(1, 3);
  EXPECT_EQ(std::wstring(middle.data, middle.length), L"bcd");
  EXPECT_TRUE(view.Sub(6, 0).IsEmpty());
}

// The dying child ends with its exception code instead of waiting for a
// crash debugger to attach.
LONG WINAPI EndWithExceptionCode(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

void Dying(const std::function<void()>& statement) {
  // The child process shows no error dialog and does not wait for a user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // With the filter set, an unhandled exception ends the process with its exception code.
  SetUnhandledExceptionFilter(&EndWithExceptionCode);
  // Runs inside the child of EXPECT_EXIT. The parent sees only how the child ended.
  statement();
}

// A deliberate stop, not a stray access violation that reading freed or
// missing memory would cause: the fail-fast service, however the platform
// reports it.
bool StoppedOnPurpose(int exitCode) {
  // The exit code of a process ended by an exception is the exception code. gtest passes it as
  // int, where codes with the high bit set turn negative, so it is cast back to DWORD before
  // comparing.
  const auto code = static_cast<DWORD>(exitCode);
  return code == 0xC0000602u /* fail-fast exception */ || code == STATUS_STACK_BUFFER_OVERRUN;
}

// Programming errors stop the process: a buffer that went on would read
// storage it had just freed, or text that is not there.
using WideStringDeathTest = testing::Test;

TEST_F(WideStringDeathTest, AliasingAndOutOfRangeViewsStopTheProcess) {
  // The threadsafe style re-runs the test binary for each death statement instead of forking, so
  // each lambda runs in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each lambda builds its own buffer, so every child starts from a new, independent state.
  const auto assignOwnText = [] {
    WideStringBuffer b;
    (void)b.Assign(L"abcdef");
    (void)b.Assign(b.View());
  };
  const auto assignOwnTail = [] {
    WideStringBuffer b;
    (void)b.Assign(L"abcdef");
    (void)b.Assign(b.View().Sub(3));
  };
  const auto appendOwnText = [] {
    WideStringBuffer b;
    (void)b.Assign(L"abc");
    (void)b.Append(b.View());
  };
  // Capacity 8 but length 2: the view starts at index 4, inside the storage but outside the text.
  const auto appendFromSpareCapacity = [] {
    WideStringBuffer b;
    (void)b.Reserve(8);
    (void)b.Assign(L"ab");
    (void)b.Append(WideStringView(b.Data() + 4, 2));
  };
  // The cast sends the null to the constructor that measures terminated text.
  const auto measureNull = [] { WideStringView v(static_cast<const wchar_t*>(nullptr)); (void)v; };
  // Start 4 is past the end of a 3-unit view. One past the end would be index 3, which is allowed.
  const auto subBeyondEnd = [] { (void)WideStringView(L"abc").Sub(4); };
  // Start 2 with count 2 ends at 4, one unit past the 3-unit view.
  const auto rangeBeyondEnd = [] { (void)WideStringView(L"abc").Sub(2, 2); };

  // The empty pattern matches any output, so only the exit code decides the result.
  EXPECT_EXIT(Dying(assignOwnText), StoppedOnPurpose, "");
  EXPECT_EXIT(Dying(assignOwnTail), StoppedOnPurpose, "");
  EXPECT_EXIT(Dying(appendOwnText), StoppedOnPurpose, "");
  EXPECT_EXIT(Dying(appendFromSpareCapacity), StoppedOnPurpose, "");
  EXPECT_EXIT(Dying(measureNull), StoppedOnPurpose, "");
  EXPECT_EXIT(Dying(subBeyondEnd), StoppedOnPurpose, "");
  EXPECT_EXIT(Dying(rangeBeyondEnd), StoppedOnPurpose, "");
}

}  // namespace
