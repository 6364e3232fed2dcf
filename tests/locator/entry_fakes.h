// Small COM objects that play the locator entry's callers: the caller's
// environment-completed handler, an environment-options object and an
// environment as a client library might report it. They live on the test's
// stack, count their references without ever deleting themselves, and record
// what was asked of them, so a test can see both the answers and the balance.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <vector>

#include "locator/create_environment.h"
#include "runtime/webview2_interfaces.h"
#include "tests/support/fake_com_object.h"

namespace entry_fakes {

// The caller's handler: records every Invoke and whether the environment it
// received really answered as an environment at that moment. When told to,
// it also says whether it still wants a result.
class RecordingHandler final : public testing_support::FakeEnvironmentHandlerBase,
                               public locator::IEnvironmentResultWanted {
 public:
  struct Call {
    HRESULT code;
    ICoreWebView2Environment* environment;
    bool environmentAnswers;  // QueryInterface for the environment succeeded during Invoke
  };

  std::vector<Call> calls;
  HRESULT invokeResult = S_OK;  // what Invoke returns to the locator
  // Run inside Invoke, for tests that look at the world at that moment.
  void (*onInvoke)(void* context) = nullptr;
  void* onInvokeContext = nullptr;
  // Answers the locator's "result wanted?" question, with `resultWanted`.
  bool answersResultWanted = false;
  BOOL resultWanted = TRUE;
  int resultWantedAsked = 0;

  BOOL STDMETHODCALLTYPE ResultWanted() override {
    ++resultWantedAsked;
    return resultWanted;
  }

  // The result-wanted interface when told to answer it; the rest, and the
  // count both interfaces share, are the base's.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr && answersResultWanted && IsEqualIID(iid, locator::IID_IEnvironmentResultWanted)) {
      *object = static_cast<locator::IEnvironmentResultWanted*>(this);
      AddRef();
      return S_OK;
    }
    return testing_support::FakeEnvironmentHandlerBase::QueryInterface(iid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return testing_support::FakeEnvironmentHandlerBase::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return testing_support::FakeEnvironmentHandlerBase::Release(); }

  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* created) override {
    bool answers = false;
    if (created != nullptr) {
      IUnknown* probe = nullptr;
      answers = SUCCEEDED(created->QueryInterface(IID_ICoreWebView2Environment, reinterpret_cast<void**>(&probe))) &&
                probe != nullptr;
      if (probe != nullptr) probe->Release();
    }
    calls.push_back({errorCode, created, answers});
    if (onInvoke != nullptr) onInvoke(onInvokeContext);
    return invokeResult;
  }
};

// An environment-options object. It answers the two option interfaces as the
// test sets it up and counts every question.
class FakeOptions final : public IEnvironmentOptionsEdgeView, public IEnvironmentOptionsChannels {
 public:
  // Answers of QueryInterface for the edge-view interface: its result, and
  // whether it hands out the interface with it.
  HRESULT edgeViewQuery = E_NOINTERFACE;
  bool edgeViewGivesInterface = true;
  HRESULT edgeViewGetResult = S_OK;
  INT32 edgeViewValue = 0;

  HRESULT channelsQuery = E_NOINTERFACE;
  bool channelsGivesInterface = true;
  HRESULT searchKindGetResult = S_OK;
  INT32 searchKind = 0;
  HRESULT releaseChannelsGetResult = S_OK;
  INT32 releaseChannels = 0;

  int queries = 0;  // QueryInterface calls of any kind
  int edgeViewGets = 0;
  int searchKindGets = 0;
  int releaseChannelsGets = 0;

  LONG References() const { return refs_; }
  IUnknown* Unknown() { return static_cast<IEnvironmentOptionsEdgeView*>(this); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    ++queries;
    *object = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = Unknown();
      AddRef();
      return S_OK;
    }
    if (IsEqualIID(iid, IID_EnvironmentOptionsEdgeView)) {
      if (SUCCEEDED(edgeViewQuery) && edgeViewGivesInterface) {
        *object = static_cast<IEnvironmentOptionsEdgeView*>(this);
        AddRef();
      }
      return edgeViewQuery;
    }
    if (IsEqualIID(iid, IID_EnvironmentOptionsChannels)) {
      if (SUCCEEDED(channelsQuery) && channelsGivesInterface) {
        *object = static_cast<IEnvironmentOptionsChannels*>(this);
        AddRef();
      }
      return channelsQuery;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }

  HRESULT STDMETHODCALLTYPE get_Value(INT32* value) override {
    ++edgeViewGets;
    *value = edgeViewValue;
    return edgeViewGetResult;
  }
  HRESULT STDMETHODCALLTYPE get_ChannelSearchKind(INT32* value) override {
    ++searchKindGets;
    *value = searchKind;
    return searchKindGetResult;
  }
  HRESULT STDMETHODCALLTYPE put_ChannelSearchKind(INT32) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ReleaseChannels(INT32* value) override {
    ++releaseChannelsGets;
    *value = releaseChannels;
    return releaseChannelsGetResult;
  }
  HRESULT STDMETHODCALLTYPE put_ReleaseChannels(INT32) override { return E_NOTIMPL; }

 private:
  volatile LONG refs_ = 1;
};

// An environment object as a client library reports it; `answers` decides
// whether it admits to being an environment when asked.
class FakeEnvironment final : public testing_support::FakeEnvironmentBase {
 public:
  bool answers = true;

 private:
  bool Answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_IUnknown) || (answers && IsEqualIID(iid, IID_ICoreWebView2Environment));
  }
};

}  // namespace entry_fakes
