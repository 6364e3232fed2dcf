// A host for the page calls, as the tests play it: every export goes through
// Call, which marks the time the host spends inside the library, and every
// callback records what it got and checks that it did not come inside a
// library call (the one exception: script answers E_ABORT inside destroy and
// a newer create). A callback may be given one thing to do (destroy, create
// again, any call), to show that the library survives it. PageTest is the
// fixture the page tests share around it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "norvale_webview2.h"
#include "tests/embedding/view_fixture.h"

namespace embedding_test {

class PageHost {
 public:
  PageHost() { current_ = this; }
  ~PageHost() {
    if (current_ == this) current_ = nullptr;
  }

  // Runs one export as the host; `abortsAllowed` marks a destroy or create,
  // inside which script answers E_ABORT may come.
  template <typename F>
  static auto Call(F call, bool abortsAllowed = false) {
    const int outer = depth_;
    const bool outerAborts = abortsAllowed_;
    ++depth_;
    abortsAllowed_ = abortsAllowed;
    auto result = call();
    depth_ = outer;
    abortsAllowed_ = outerAborts;
    return result;
  }
  static void Destroy() {
    Call([] { webview2_destroy(); return 0; }, true);
  }

  webview2_options Options(bool allCallbacks = true) {
    webview2_options options = {};
    options.size = sizeof(options);
    options.context = this;
    if (allCallbacks) {
      options.on_ready = OnReady;
      options.on_failed = OnFailed;
      options.on_navigation_completed = OnNavigation;
      options.on_message = OnMessage;
    }
    return options;
  }

  // Runs `script` with a result; the answer is recorded under `tag`.
  int Script(const wchar_t* script, const std::string& tag) {
    tags_.push_back(tag);
    auto* context = new ScriptContext{this, tag};
    const int result = Call([&] { return webview2_execute_script_with_result(script, OnScriptDone, context); });
    // Never called when not accepted: the context is ours again.
    if (result != 0) delete context;
    else ++outstanding_;
    return result;
  }

  // What happened, in order: "ready", "failed <what> <code hex>",
  // "navigation <success> <status>", "message <source> | <json>",
  // "script <tag> <hr hex> <result or (null)>".
  const std::vector<std::string>& Log() const { return log_; }
  std::string Joined() const {
    std::string all;
    for (const std::string& line : log_) all += line + "\n";
    return all;
  }
  int Count(const std::string& prefix) const {
    int n = 0;
    for (const std::string& line : log_) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  // Script requests accepted and not yet answered.
  int Outstanding() const { return outstanding_; }
  // Texts as received, for exact comparisons.
  std::wstring lastSource, lastMessage, lastResult;
  bool lastResultWasNull = false;

  // Something to do from inside the next callback whose line starts with
  // `prefix` (once).
  void OnNext(const std::string& prefix, std::function<void()> action) {
    reactionPrefix_ = prefix;
    reaction_ = std::move(action);
  }

  static std::string Hex(long value) {
    char text[16];
    snprintf(text, sizeof(text), "%08lX", static_cast<unsigned long>(value));
    return text;
  }
  static std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out += *text < 128 ? static_cast<char>(*text) : '?';
    return out;
  }

 private:
  struct ScriptContext {
    PageHost* host;
    std::string tag;
  };

  void Record(const std::string& line, bool insideAllowed = false) {
    if (depth_ > 0 && !insideAllowed) ADD_FAILURE() << "callback inside a library call: " << line;
    log_.push_back(line);
    if (reaction_ && line.rfind(reactionPrefix_, 0) == 0) {
      auto action = std::move(reaction_);
      reaction_ = nullptr;
      action();
    }
  }

  static PageHost* Host(void* context) {
    EXPECT_EQ(context, current_) << "callback with a context that is not the host's";
    return static_cast<PageHost*>(context);
  }
  static void OnReady(void* context) { Host(context)->Record("ready"); }
  static void OnFailed(void* context, int what, int code) {
    Host(context)->Record("failed " + std::to_string(what) + " " + Hex(code));
  }
  static void OnNavigation(void* context, int success, int status) {
    Host(context)->Record("navigation " + std::to_string(success) + " " + std::to_string(status));
  }
  static void OnMessage(void* context, const wchar_t* source, const wchar_t* json) {
    PageHost* host = Host(context);
    EXPECT_NE(source, nullptr);
    EXPECT_NE(json, nullptr);
    host->lastSource = source != nullptr ? source : L"";
    host->lastMessage = json != nullptr ? json : L"";
    host->Record("message " + Narrow(source) + " | " + Narrow(json));
  }
  static void OnScriptDone(void* context, HRESULT error, const wchar_t* result) {
    auto* script = static_cast<ScriptContext*>(context);
    PageHost* host = script->host;
    const std::string tag = script->tag;
    delete script;
    --host->outstanding_;
    EXPECT_EQ(SUCCEEDED(error), result != nullptr) << "a result text goes with success only";
    host->lastResultWasNull = result == nullptr;
    host->lastResult = result != nullptr ? result : L"";
    const bool aborted = error == E_ABORT && abortsAllowed_;
    host->Record("script " + tag + " " + Hex(error) + " " + (result != nullptr ? Narrow(result) : "(null)"), aborted);
  }

  static inline PageHost* current_ = nullptr;
  static inline int depth_ = 0;
  static inline bool abortsAllowed_ = false;
  std::vector<std::string> log_;
  std::vector<std::string> tags_;
  int outstanding_ = 0;
  std::string reactionPrefix_;
  std::function<void()> reaction_;
};

inline constexpr wchar_t kDocumentScript[] = L"window.hostBridge = 1;";

// Everything the exports can see of the state, the page's parts included.
struct PageSnapshot {
  StateSnapshot base;
  bool processFailed;
  void* scripts;
  void* queued;
  bool operator==(const PageSnapshot&) const = default;
};

inline PageSnapshot TakePageSnapshot() {
  const embedding::View& v = embedding::DefaultView();
  const embedding::ThreadContext* owner = embedding::DefaultViewOwner();
  return {Snapshot(), v.phase == embedding::Phase::ProcessFailed, v.scripts_head,
          owner != nullptr ? owner->queue_head : nullptr};
}

// The page tests' fixture: the host above against the stand-in runtime, and
// a teardown that checks every event registration was removed and every
// script request answered.
class PageTest : public ViewTest {
 protected:
  void TearDown() override {
    PageHost::Destroy();
    // Every registration the view got was removed before it went.
    const StandInJournal j = Journal();
    for (int k = 0; k < kStandInEventKinds; ++k) {
      EXPECT_EQ(j.eventTokensRemoved[k], j.eventHandlersAdded[k]) << "event " << k;
      EXPECT_EQ(j.liveEventHandlers[k], 0) << "event " << k;
    }
    EXPECT_FALSE(j.viewReleasedWithEventHandlers);
    EXPECT_EQ(j.unknownTokensRemoved, 0);
    ViewTest::TearDown();
    EXPECT_EQ(host_.Outstanding(), 0) << "a script request was never answered";
  }

  int Create(const webview2_options* options) {
    return PageHost::Call([&] { return webview2_create_with_options(window_, kStartUrl, options); }, true);
  }

  // Creates with every callback (and a document script) and waits until the
  // view is ready and its first navigation has completed.
  void CreateReady() {
    webview2_options options = host_.Options();
    options.document_script = kDocumentScript;
    ASSERT_EQ(Create(&options), 0);
    ASSERT_TRUE(PumpUntilLogged("navigation")) << host_.Joined();
  }

  bool PumpUntilLogged(const std::string& prefix, int count = 1) {
    return StandInPumpUntil([&] { return host_.Count(prefix) >= count; });
  }
  // Lets whatever is on its way arrive.
  void Settle() {
    StandInPumpUntil([&] { return Journal().pendingInvokes == 0; });
    StandInPumpFor(50);
  }

  PageHost host_;
};

}  // namespace embedding_test
