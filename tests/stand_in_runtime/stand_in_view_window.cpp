// The window a stand-in controller shows its view in.
//
// Like the runtime's, it is a real child window of the host's window, so what
// a person (or a screenshot) sees tells whether the view was embedded, placed
// and resized: a light page with a title band, the address the view was
// navigated to (or the HTML text it was given), the last scripts it ran, the
// last script result and the last message each way, so a picture shows the
// conversation between the host and its page.
//
// The window holds a reference on the content it shows and one unit of the
// module's busy work (its window procedure lives in this module), both given
// back when the window is destroyed: with its controller, or with its parent.
#include "tests/stand_in_runtime/stand_in_runtime.h"

#include <string.h>

#include <new>

namespace stand_in {
namespace {

constexpr wchar_t kViewClass[] = L"NorvaleStandInView";
// Asks the window's own thread to destroy it.
constexpr UINT kCloseMessage = WM_APP + 0x52;

constexpr COLORREF kBandColour = RGB(0x2F, 0x5D, 0x8C);
constexpr COLORREF kBandText = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kLabelText = RGB(0x5A, 0x64, 0x70);
constexpr COLORREF kBodyText = RGB(0x10, 0x18, 0x20);
constexpr int kBandHeight = 30;
constexpr int kMargin = 10;

bool g_viewClassRegistered = false;

ViewContent* ContentOf(HWND window) {
  return reinterpret_cast<ViewContent*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Draws one block of text below `top` and returns where the next begins.
int DrawBlock(HDC dc, const wchar_t* text, const RECT& client, int top, COLORREF colour) {
  RECT box = {kMargin, top, client.right - kMargin, client.bottom};
  SetTextColor(dc, colour);
  DrawTextW(dc, text, -1, &box, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_CALCRECT);
  const int height = box.bottom - box.top;
  box.right = client.right - kMargin;
  box.bottom = client.bottom;
  DrawTextW(dc, text, -1, &box, DT_LEFT | DT_TOP | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
  return top + height + 4;
}

void Paint(HWND window) {
  // A copy, so the lock is not held while drawing.
  auto* shown = new (std::nothrow) ViewContent{};
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);

  HBRUSH background = CreateSolidBrush(kStandInViewBackground);
  FillRect(dc, &client, background);
  DeleteObject(background);
  RECT band = {0, 0, client.right, kBandHeight};
  HBRUSH bandBrush = CreateSolidBrush(kBandColour);
  FillRect(dc, &band, bandBrush);
  DeleteObject(bandBrush);

  HFONT font = CreateFontW(-15, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Tahoma");
  HGDIOBJ previousFont = SelectObject(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);

  RECT title = {kMargin, 0, client.right - kMargin, kBandHeight};
  SetTextColor(dc, kBandText);
  DrawTextW(dc, L"Stand-in browser view", -1, &title, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);

  if (shown != nullptr) {
    {
      Lock lock;
      if (ViewContent* content = ContentOf(window)) *shown = *content;
    }
    int top = kBandHeight + kMargin;
    top = DrawBlock(dc, L"Address", client, top, kLabelText);
    top = DrawBlock(dc, shown->uri.length != 0 ? shown->uri.text : L"(not navigated yet)", client, top, kBodyText);
    if (shown->html.length != 0) {
      top = DrawBlock(dc, L"Page from HTML text", client, top, kLabelText);
      top = DrawBlock(dc, shown->html.text, client, top, kBodyText);
    }
    top += kMargin;
    wchar_t label[64];
    wsprintfW(label, L"Scripts run: %ld", shown->scriptCount);
    top = DrawBlock(dc, label, client, top, kLabelText);
    const LONG kept = shown->scriptCount < kShownScripts ? shown->scriptCount : kShownScripts;
    for (LONG i = 0; i < kept; ++i) {
      top = DrawBlock(dc, shown->scripts[i].text, client, top, kBodyText);
    }
    // The conversation: only what has happened is shown.
    const struct {
      const wchar_t* label;
      const StandInText& text;
    } blocks[] = {
        {L"Last script result", shown->lastResult},
        {L"Host to page", shown->hostMessage},
        {L"Page to host", shown->pageMessage},
    };
    for (const auto& block : blocks) {
      if (block.text.length == 0 && !block.text.wasNull) continue;
      top += kMargin;
      top = DrawBlock(dc, block.label, client, top, kLabelText);
      top = DrawBlock(dc, block.text.wasNull ? L"(none)" : block.text.text, client, top, kBodyText);
    }
    delete shown;
  }

  SelectObject(dc, previousFont);
  if (font != nullptr) DeleteObject(font);
  EndPaint(window, &paint);
}

LRESULT CALLBACK ViewWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      auto* content = static_cast<ViewContent*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
      InterlockedIncrement(&content->refs);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(content));
      BusyAcquire();
      Lock lock;
      content->window = window;
      ++Journal().liveViewWindows;
      Journal().lastViewWindow = window;
      break;
    }
    case WM_NCDESTROY: {
      ViewContent* content = ContentOf(window);
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (content != nullptr) {
        {
          Lock lock;
          content->window = nullptr;
          --Journal().liveViewWindows;
        }
        ReleaseViewContent(content);
        BusyRelease();
      }
      break;
    }
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills everything
    case WM_PAINT:
      Paint(window);
      return 0;
    case kCloseMessage:
      DestroyWindow(window);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool EnsureViewClass() {
  Lock lock;
  if (g_viewClassRegistered) return true;
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &ViewWindowProc;
  windowClass.hInstance = Module();
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kViewClass;
  g_viewClassRegistered = RegisterClassExW(&windowClass) != 0;
  return g_viewClassRegistered;
}

HWND WindowOf(ViewContent* content) {
  Lock lock;
  return content->window;
}

void Repaint(ViewContent* content) {
  if (HWND window = WindowOf(content)) InvalidateRect(window, nullptr, FALSE);
}

}  // namespace

ViewContent* NewViewContent() {
  auto* content = new (std::nothrow) ViewContent{};
  if (content != nullptr) content->refs = 1;
  return content;
}

void AddRefViewContent(ViewContent* content) { InterlockedIncrement(&content->refs); }

void ReleaseViewContent(ViewContent* content) {
  if (InterlockedDecrement(&content->refs) == 0) delete content;
}

void CreateViewWindow(HWND parent, ViewContent* content) {
  {
    Lock lock;
    Journal().lastViewWindow = nullptr;
  }
  if (parent == nullptr || !IsWindow(parent) || !EnsureViewClass()) return;
  // Zero size until put_Bounds places it. No WM_PARENTNOTIFY: that message
  // is sent to the parent's thread and waits for it, and a host may ask for
  // the view on one thread while the window's own thread is blocked.
  CreateWindowExW(WS_EX_NOPARENTNOTIFY, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                  Module(), content);
}

void CloseViewWindow(ViewContent* content) {
  HWND window = WindowOf(content);
  if (window == nullptr) return;
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    DestroyWindow(window);
  } else {
    PostMessageW(window, kCloseMessage, 0, 0);
  }
}

void PlaceViewWindow(ViewContent* content, const RECT& bounds) {
  HWND window = WindowOf(content);
  if (window == nullptr) return;
  const int width = bounds.right > bounds.left ? bounds.right - bounds.left : 0;
  const int height = bounds.bottom > bounds.top ? bounds.bottom - bounds.top : 0;
  SetWindowPos(window, nullptr, bounds.left, bounds.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void ShowViewWindow(ViewContent* content, bool visible) {
  HWND window = WindowOf(content);
  if (window == nullptr) return;
  // From another thread, showing would wait for the window's own thread.
  if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    ShowWindow(window, visible ? SW_SHOWNA : SW_HIDE);
  } else {
    ShowWindowAsync(window, visible ? SW_SHOWNA : SW_HIDE);
  }
}

void FocusViewWindow(ViewContent* content) {
  HWND window = WindowOf(content);
  if (window != nullptr && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) SetFocus(window);
}

void ShowNavigation(ViewContent* content, const wchar_t* uri) {
  {
    Lock lock;
    CopyText(content->uri, uri);
    content->html = StandInText{};
  }
  Repaint(content);
}

void ShowHtml(ViewContent* content, const wchar_t* html) {
  {
    Lock lock;
    CopyText(content->uri, kStandInBlankSource);
    CopyText(content->html, html);
  }
  Repaint(content);
}

void ShowText(ViewContent* content, StandInText ViewContent::*field, const wchar_t* text) {
  {
    Lock lock;
    CopyText(content->*field, text);
  }
  Repaint(content);
}

void ShowScript(ViewContent* content, const wchar_t* script) {
  {
    Lock lock;
    StandInText* scripts = content->scripts;
    if (content->scriptCount >= kShownScripts) {
      memmove(&scripts[0], &scripts[1], sizeof(StandInText) * (kShownScripts - 1));
      CopyText(scripts[kShownScripts - 1], script);
    } else {
      CopyText(scripts[content->scriptCount], script);
    }
    ++content->scriptCount;
  }
  Repaint(content);
}

void UnregisterViewWindowClass(HMODULE module) {
  if (g_viewClassRegistered) UnregisterClassW(kViewClass, module);
}

}  // namespace stand_in
