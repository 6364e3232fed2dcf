// The locator entry without a runtime: the refused call, the reading of the
// environment options, and the retry wrapper as an object of its own.
#include "locator/create_environment.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/locator/entry_fakes.h"
#include "tests/support/debug_output_capture.h"
#include "tests/support/system_call_recorder.h"

using entry_fakes::FakeEnvironment;
using entry_fakes::FakeOptions;
using entry_fakes::RecordingHandler;
using locator::LocatorRequest;

namespace {

// The last Release of an object handed to the runtime may give back the
// runtime's share of the image, and then returns what the system's unload
// call returned: COM treats that result as diagnostic only, so it is not
// read as a count here. Whether the object went shows in what it held.
template <typename Interface>
void ReleaseLast(Interface* object) {
  object->Release();
}


constexpr HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// A folder that holds no runtime: an attempt with it fails at once.
constexpr wchar_t kEmptyFolder[] = L"C:\\norvale-entry-no-runtime";

TEST(CreateEnvironmentWithOptions, NullHandlerIsRefusedBeforeAnythingIsRead) {
  testing_support::SystemCallRecorder recorder;
  FakeOptions options;
  options.edgeViewQuery = S_OK;
  options.channelsQuery = S_OK;

  EXPECT_EQ(locator::CreateEnvironmentWithOptions(kEmptyFolder, L"C:\\data", options.Unknown(), nullptr),
            E_POINTER);
  EXPECT_TRUE(recorder.Calls().empty()) << recorder.Calls().front().function;
  EXPECT_EQ(options.queries, 0);

  // The same call with a handler does read: the recorder and the options
  // object would have seen it.
  RecordingHandler handler;
  EXPECT_LT(locator::CreateEnvironmentWithOptions(kEmptyFolder, L"C:\\data", options.Unknown(), &handler), 0);
  EXPECT_FALSE(recorder.Calls().empty());
  EXPECT_GT(options.queries, 0);
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_EQ(handler.References(), 1) << "the wrapper let go of the caller's handler";
  EXPECT_EQ(options.References(), 1);
}

struct EdgeViewCase {
  const char* name;
  HRESULT query;
  bool givesInterface;
  HRESULT getResult;
  INT32 value;
  bool expected;
};
void PrintTo(const EdgeViewCase& c, std::ostream* os) { *os << c.name; }

class ReadEdgeViewOption : public testing::TestWithParam<EdgeViewCase> {};

TEST_P(ReadEdgeViewOption, TrueOnlyForExactSuccessAndOne) {
  const EdgeViewCase& c = GetParam();
  FakeOptions options;
  options.edgeViewQuery = c.query;
  options.edgeViewGivesInterface = c.givesInterface;
  options.edgeViewGetResult = c.getResult;
  options.edgeViewValue = c.value;
  EXPECT_EQ(locator::ReadEdgeViewOption(options.Unknown()), c.expected);
  EXPECT_EQ(options.References(), 1) << "every interface handed out goes back";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadEdgeViewOption,
    testing::Values(EdgeViewCase{"ValueOne", S_OK, true, S_OK, 1, true},
                    EdgeViewCase{"ValueZero", S_OK, true, S_OK, 0, false},
                    EdgeViewCase{"ValueTwo", S_OK, true, S_OK, 2, false},
                    EdgeViewCase{"ValueMinusOne", S_OK, true, S_OK, -1, false},
                    EdgeViewCase{"NoInterface", E_NOINTERFACE, false, S_OK, 1, false},
                    EdgeViewCase{"QuerySFalse", S_FALSE, true, S_OK, 1, false},
                    EdgeViewCase{"QueryOkWithoutInterface", S_OK, false, S_OK, 1, false},
                    EdgeViewCase{"GetterSFalse", S_OK, true, S_FALSE, 1, false},
                    EdgeViewCase{"GetterFails", S_OK, true, E_FAIL, 1, false}),
    [](const testing::TestParamInfo<EdgeViewCase>& info) { return info.param.name; });

TEST(ReadEdgeViewOptionNull, NoOptionsIsFalse) { EXPECT_FALSE(locator::ReadEdgeViewOption(nullptr)); }

struct ChannelCase {
  const char* name;
  // What the overrides left in the request.
  bool kindSet;
  int32_t kind;
  bool channelsSet;
  int32_t channels;
  // What the options object answers.
  HRESULT query;
  HRESULT kindGet;
  INT32 kindValue;
  HRESULT channelsGet;
  INT32 channelsValue;
  // The request afterwards.
  int32_t expectedKind;
  bool expectedChannelsSet;
  int32_t expectedChannels;
  bool expectQuery;
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class ReadChannelOptions : public testing::TestWithParam<ChannelCase> {};

TEST_P(ReadChannelOptions, FillsOnlyWhatOverridesLeftUnset) {
  const ChannelCase& c = GetParam();
  FakeOptions options;
  options.channelsQuery = c.query;
  options.searchKindGetResult = c.kindGet;
  options.searchKind = c.kindValue;
  options.releaseChannelsGetResult = c.channelsGet;
  options.releaseChannels = c.channelsValue;

  LocatorRequest request;
  request.channelSearchKindSet = c.kindSet;
  request.channelSearchKind = c.kind;
  request.releaseChannelsSet = c.channelsSet;
  request.releaseChannels = c.channels;
  locator::ReadChannelOptions(options.Unknown(), request);

  EXPECT_EQ(request.channelSearchKind, c.expectedKind);
  EXPECT_EQ(request.channelSearchKindSet, c.kindSet) << "only overrides mark the search kind as set";
  EXPECT_EQ(request.releaseChannelsSet, c.expectedChannelsSet);
  EXPECT_EQ(request.releaseChannels, c.expectedChannels);
  EXPECT_EQ(options.queries, c.expectQuery ? 1 : 0);
  if (c.kindSet) {
    EXPECT_EQ(options.searchKindGets, 0) << "a kind set by overrides is not read";
  }
  if (c.channelsSet) {
    EXPECT_EQ(options.releaseChannelsGets, 0) << "channels set by overrides are not read";
  }
  EXPECT_EQ(options.References(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadChannelOptions,
    testing::Values(
        //          name                          kindSet kind chSet ch   query          kindGet  kindV chGet    chV
        ChannelCase{"ReverseKindAndChannels",      false, 0, false, 0,   S_OK,          S_OK,    1,    S_OK,    0x6,
                    1, true, 0x6, true},
        ChannelCase{"KindZeroLeavesZero",          false, 0, false, 0,   S_OK,          S_OK,    0,    S_OK,    0x1,
                    0, true, 0x1, true},
        ChannelCase{"KindTwoIsNotReverse",         false, 0, false, 0,   S_OK,          S_OK,    2,    S_OK,    0x1,
                    0, true, 0x1, true},
        ChannelCase{"ChannelsZeroLeaveUnset",      false, 0, false, 0,   S_OK,          S_OK,    1,    S_OK,    0,
                    1, false, 0, true},
        ChannelCase{"SuccessCodesOtherThanOkCount", false, 0, false, 0,  S_FALSE,       S_FALSE, 1,    S_FALSE, 0x10,
                    1, true, 0x10, true},
        ChannelCase{"FailingGettersChangeNothing", false, 0, false, 0,   S_OK,          E_FAIL,  1,    E_FAIL,  0x3,
                    0, false, 0, true},
        ChannelCase{"NoInterfaceChangesNothing",   false, 0, false, 0,   E_NOINTERFACE, S_OK,    1,    S_OK,    0x3,
                    0, false, 0, true},
        ChannelCase{"OverriddenKindIsKept",        true,  0, false, 0,   S_OK,          S_OK,    1,    S_OK,    0x2,
                    0, true, 0x2, true},
        ChannelCase{"OverriddenChannelsAreKept",   false, 0, true,  0x4, S_OK,          S_OK,    1,    S_OK,    0x2,
                    1, true, 0x4, true},
        ChannelCase{"BothOverriddenAsksNothing",   true,  1, true,  0x8, S_OK,          S_OK,    0,    S_OK,    0x2,
                    1, true, 0x8, false}),
    [](const testing::TestParamInfo<ChannelCase>& info) { return info.param.name; });

TEST(ReadChannelOptionsNull, NoOptionsChangesNothing) {
  LocatorRequest request;
  locator::ReadChannelOptions(nullptr, request);
  EXPECT_FALSE(request.releaseChannelsSet);
  EXPECT_EQ(request.channelSearchKind, 0);
}

TEST(ReadChannelOptionsQuery, SuccessWithoutInterfaceChangesNothing) {
  FakeOptions options;
  options.channelsQuery = S_OK;
  options.channelsGivesInterface = false;
  options.searchKind = 1;
  options.releaseChannels = 0x3;
  LocatorRequest request;
  locator::ReadChannelOptions(options.Unknown(), request);
  EXPECT_EQ(request.channelSearchKind, 0);
  EXPECT_FALSE(request.releaseChannelsSet);
}

// The wrapper on its own, around a request whose retry cannot start: its
// folder holds no runtime, so a retry fails at once and reports so.
class RetryHandlerTest : public testing::Test {
 protected:
  void SetUp() override {
    request_.browserExecutableFolder = kEmptyFolder;
    request_.useEdgeView = true;  // keeps failed retries from writing events
  }
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* Make(IUnknown* options = nullptr) {
    request_.environmentOptions = options;
    return locator::CreateRetryHandler(request_, &caller_);
  }
  LocatorRequest request_;
  RecordingHandler caller_;
};

TEST_F(RetryHandlerTest, AnswersOnlyItsOwnInterfaces) {
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* wrapper = Make();
  ASSERT_NE(wrapper, nullptr);
  struct {
    const IID* iid;
    HRESULT result;
  } const cases[] = {
      {&IID_IUnknown, S_OK},
      {&IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, S_OK},
      {&IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, E_NOINTERFACE},
      {&IID_ICoreWebView2Environment, E_NOINTERFACE},
      {&IID_EnvironmentOptionsChannels, E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(wrapper->QueryInterface(*c.iid, &object), c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(object, wrapper);
      EXPECT_EQ(wrapper->Release(), 1u) << "the answer carried one reference";
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
  ReleaseLast(wrapper);
}

TEST_F(RetryHandlerTest, HoldsCallerAndOptionsUntilTheLastRelease) {
  FakeOptions options;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* wrapper = Make(options.Unknown());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(caller_.References(), 2);
  EXPECT_EQ(options.References(), 2);

  EXPECT_EQ(wrapper->AddRef(), 2u);
  EXPECT_EQ(wrapper->Release(), 1u);
  EXPECT_EQ(caller_.References(), 2);
  ReleaseLast(wrapper);
  EXPECT_EQ(caller_.References(), 1);
  EXPECT_EQ(options.References(), 1);
}

TEST_F(RetryHandlerTest, SaturatedCountNeverChangesAgain) {
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* wrapper = Make();
  ASSERT_NE(wrapper, nullptr);
  // The count is the first field after the interface table.
  auto* count = reinterpret_cast<volatile LONG*>(reinterpret_cast<char*>(wrapper) + sizeof(void*));
  ASSERT_EQ(*count, 1);
  *count = 0x7FFFFFFF;
  EXPECT_EQ(wrapper->AddRef(), 0x7FFFFFFFu);
  EXPECT_EQ(wrapper->Release(), 0x7FFFFFFEu);
  EXPECT_EQ(wrapper->Release(), 0x7FFFFFFEu);
  EXPECT_EQ(*count, 0x7FFFFFFF);
  EXPECT_EQ(caller_.References(), 2) << "a saturated wrapper is never destroyed";
  *count = 1;
  ReleaseLast(wrapper);
  EXPECT_EQ(caller_.References(), 1);
}

TEST_F(RetryHandlerTest, FirstFailureRetriesAndReportsOnlyAFailedStart) {
  FakeEnvironment environment;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* wrapper = Make();
  ASSERT_NE(wrapper, nullptr);
  // The reported code and object are dropped: what the caller hears is that
  // the new attempt could not even start.
  EXPECT_EQ(wrapper->Invoke(E_ACCESSDENIED, &environment), S_OK);
  ASSERT_EQ(caller_.calls.size(), 1u);
  EXPECT_EQ(caller_.calls[0].code, kFileNotFound);
  EXPECT_EQ(caller_.calls[0].environment, nullptr);
  EXPECT_EQ(environment.References(), 1);
  wrapper->Release();
}

TEST_F(RetryHandlerTest, RetryUsesTheWrappersOwnCopyOfTheFolder) {
  auto* folder = new wchar_t[64];
  wcscpy(folder, L"C:\\norvale-entry-kept-folder");
  request_.browserExecutableFolder = folder;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* wrapper = Make();
  ASSERT_NE(wrapper, nullptr);
  wcscpy(folder, L"C:\\overwritten-by-the-caller");
  delete[] folder;

  testing_support::DebugOutputCapture capture;
  wrapper->Invoke(E_FAIL, nullptr);
  EXPECT_NE(capture.Text().find(L"C:\\norvale-entry-kept-folder\\EBWebView"), std::wstring::npos)
      << std::string(capture.Text().begin(), capture.Text().end());
  wrapper->Release();
}

enum class Reported { None, Environment, NonEnvironment };

struct ForwardCase {
  const char* name;
  HRESULT code;
  Reported object;
  HRESULT expectedCode;
  bool expectEnvironment;
};
void PrintTo(const ForwardCase& c, std::ostream* os) { *os << c.name; }

class RetryHandlerForwarding : public RetryHandlerTest, public testing::WithParamInterface<ForwardCase> {};

TEST_P(RetryHandlerForwarding, CallerGetsTheEnvironmentQueryOutcome) {
  const ForwardCase& c = GetParam();
  FakeEnvironment environment;
  environment.answers = c.object == Reported::Environment;
  caller_.invokeResult = E_UNEXPECTED;  // the wrapper answers S_OK whatever the caller says
  // A failure is forwarded as it is when the caller's creation was given
  // up: no retry is made for nobody.
  caller_.answersResultWanted = FAILED(c.code);
  caller_.resultWanted = FALSE;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* wrapper = Make();
  ASSERT_NE(wrapper, nullptr);

  testing_support::SystemCallRecorder recorder;
  EXPECT_EQ(wrapper->Invoke(c.code, c.object == Reported::None ? nullptr : &environment), S_OK);
  EXPECT_TRUE(recorder.Calls().empty()) << "an attempt was made";
  ASSERT_EQ(caller_.calls.size(), 1u);
  EXPECT_EQ(caller_.calls[0].code, c.expectedCode);
  if (c.expectEnvironment) {
    EXPECT_EQ(caller_.calls[0].environment, &environment);
    EXPECT_TRUE(caller_.calls[0].environmentAnswers) << "the environment was alive during the call";
  } else {
    EXPECT_EQ(caller_.calls[0].environment, nullptr);
  }
  EXPECT_EQ(environment.References(), 1) << "the wrapper keeps no reference on the environment";
  ReleaseLast(wrapper);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RetryHandlerForwarding,
    testing::Values(
        ForwardCase{"Success", S_OK, Reported::Environment, S_OK, true},
        ForwardCase{"SuccessWithObjectLackingEnvironment", S_OK, Reported::NonEnvironment, E_NOINTERFACE, false},
        ForwardCase{"SuccessWithoutObject", S_OK, Reported::None, S_OK, false},
        ForwardCase{"FailureWhenTheCallerNoLongerWaits", E_INVALIDARG, Reported::None, E_INVALIDARG, false},
        ForwardCase{"FailureWithUsableObjectWhenTheCallerNoLongerWaits", E_FAIL, Reported::Environment, S_OK,
                    true},
        ForwardCase{"FailureWithObjectLackingEnvironmentWhenTheCallerNoLongerWaits", E_FAIL,
                    Reported::NonEnvironment, E_NOINTERFACE, false}),
    [](const testing::TestParamInfo<ForwardCase>& info) { return info.param.name; });

// The wrapper answers once per attempt it has under way: a report that no
// attempt owes (a second one, or one after the caller was told that the
// retry could not start) changes nothing and reaches nobody.
TEST_F(RetryHandlerTest, AReportNoAttemptOwesIsRefusedAndChangesNothing) {
  struct Case {
    const char* name;
    HRESULT first;  // the report the wrapper did wait for
  };
  const Case cases[] = {{"after a success", S_OK}, {"after a failure whose retry could not start", E_FAIL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller_.calls.clear();
    FakeEnvironment environment;
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* wrapper = Make();
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->Invoke(c.first, SUCCEEDED(c.first) ? &environment : nullptr), S_OK);
    ASSERT_EQ(caller_.calls.size(), 1u);
    testing_support::SystemCallRecorder recorder;
    for (const HRESULT again : {E_FAIL, S_OK}) {
      EXPECT_EQ(wrapper->Invoke(again, &environment), E_UNEXPECTED);
    }
    EXPECT_EQ(caller_.calls.size(), 1u) << "the caller heard of it";
    EXPECT_TRUE(recorder.Calls().empty()) << "an attempt was made";
    EXPECT_EQ(environment.References(), 1);
    ReleaseLast(wrapper);
  }
}

// Before it retries, the wrapper asks a caller that can tell whether the
// outcome is still wanted; one that cannot tell is taken to wait.
TEST_F(RetryHandlerTest, RetriesOnlyForACallerThatStillWaits) {
  struct Case {
    const char* name;
    bool answers;
    BOOL wanted;
    bool retried;
  };
  const Case cases[] = {
      {"caller waits", true, TRUE, true},
      {"caller gave up", true, FALSE, false},
      {"caller cannot tell", false, TRUE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller_.calls.clear();
    caller_.answersResultWanted = c.answers;
    caller_.resultWanted = c.wanted;
    caller_.resultWantedAsked = 0;
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* wrapper = Make();
    ASSERT_NE(wrapper, nullptr);
    testing_support::DebugOutputCapture capture;
    EXPECT_EQ(wrapper->Invoke(E_ACCESSDENIED, nullptr), S_OK);
    const bool attempted = capture.Text().find(L"norvale-entry-no-runtime") != std::wstring::npos;
    EXPECT_EQ(attempted, c.retried);
    EXPECT_EQ(caller_.resultWantedAsked, c.answers ? 1 : 0);
    ASSERT_EQ(caller_.calls.size(), 1u);
    // A retry that cannot start is what the caller hears of; without a retry,
    // the reported failure itself.
    EXPECT_EQ(caller_.calls[0].code, c.retried ? kFileNotFound : E_ACCESSDENIED);
    EXPECT_EQ(caller_.References(), 2);
    ReleaseLast(wrapper);
    EXPECT_EQ(caller_.References(), 1) << "the question left a reference behind";
  }
}

}  // namespace
