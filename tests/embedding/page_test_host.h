// A host for the page calls, as the tests play it: every export goes through
// Call, which marks the time the host spends inside the library, and every
// callback records what it got and checks that it did not come inside a
// library call (the one exception: script answers E_ABORT inside destroy and
// a newer create). A callback may be given one thing to do (destroy, create
// again, any call), to show that the library survives it.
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

}  // namespace embedding_test
