#include "skerrit/tray/desktop.h"

// The shell's header needs the system's own before it.
#include <windows.h>
// clang-format off
#include <shellapi.h>
// clang-format on

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/os/wide_windows.h"

namespace loom::skerrit::tray {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kRefreshMessage = WM_APP + 2;
constexpr UINT kIconId = 1;
constexpr UINT kFirstCommand = 100;
constexpr wchar_t kWindowClass[] = L"SkerritTrayWindow";

// The icon belongs to a hidden window on a thread of its own, which runs the window's messages
// until the icon is destroyed. Titles and the tooltip are kept here and applied on that thread.
class ShellTrayIcon final : public TrayIcon {
 public:
  explicit ShellTrayIcon(std::vector<MenuItem> menu) : menu_(std::move(menu)) {}
  ~ShellTrayIcon() override {
    if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  Result<void> Start() {
    thread_ = std::thread([this] { RunWindow(); });
    std::unique_lock lock(mutex_);
    started_.wait(lock, [this] { return ready_; });
    if (start_error_) return *start_error_;
    return {};
  }

  void SetTooltip(std::string_view text) override {
    {
      const std::lock_guard lock(mutex_);
      tooltip_ = os::Widen(text);
    }
    PostMessageW(window_, kRefreshMessage, 0, 0);
  }

  void SetItemTitle(size_t position, std::string_view title) override {
    {
      const std::lock_guard lock(mutex_);
      if (position < menu_.size()) menu_[position].title = std::string(title);
    }
    PostMessageW(window_, kRefreshMessage, 0, 0);
  }

 private:
  static LRESULT CALLBACK Dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<ShellTrayIcon*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) return self->Handle(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
  }

  void RunWindow() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{.cbSize = sizeof window_class,
                             .lpfnWndProc = Dispatch,
                             .hInstance = instance,
                             .lpszClassName = kWindowClass};
    RegisterClassExW(&window_class);  // Fails harmlessly when an earlier icon registered it.
    const HWND window = CreateWindowExW(0, kWindowClass, L"Skerrit", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, instance, nullptr);
    bool shown = false;
    if (window != nullptr) {
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      NOTIFYICONDATAW data = IconData(window);
      data.uFlags |= NIF_ICON | NIF_MESSAGE;
      data.uCallbackMessage = kIconMessage;
      data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // the application icon
      shown = Shell_NotifyIconW(NIM_ADD, &data);
    }
    {
      const std::lock_guard lock(mutex_);
      if (window == nullptr || !shown) {
        start_error_ = os::LastWindowsError("show tray icon", "");
      } else {
        window_ = window;
      }
      ready_ = true;
    }
    started_.notify_all();
    if (window_ == nullptr) {
      if (window != nullptr) DestroyWindow(window);
      return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  NOTIFYICONDATAW IconData(HWND window) {
    NOTIFYICONDATAW data{.cbSize = sizeof(NOTIFYICONDATAW), .hWnd = window, .uID = kIconId};
    data.uFlags = NIF_TIP;
    const std::lock_guard lock(mutex_);
    wcsncpy(data.szTip, tooltip_.c_str(), std::size(data.szTip) - 1);
    return data;
  }

  void ShowMenu(HWND window) {
    const HMENU popup = CreatePopupMenu();
    {
      const std::lock_guard lock(mutex_);
      for (size_t i = 0; i < menu_.size(); ++i) {
        const MenuItem& item = menu_[i];
        if (item.title.empty()) {
          AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
          continue;
        }
        const UINT state = item.on_click ? MF_ENABLED : MF_GRAYED;
        AppendMenuW(popup, MF_STRING | state, kFirstCommand + i, os::Widen(item.title).c_str());
      }
    }
    POINT cursor;
    GetCursorPos(&cursor);
    SetForegroundWindow(window);  // Otherwise the menu stays open after a click elsewhere.
    const UINT chosen = TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON,
                                       cursor.x, cursor.y, 0, window, nullptr);
    DestroyMenu(popup);
    if (chosen >= kFirstCommand && chosen - kFirstCommand < menu_.size()) {
      std::function<void()> click;
      {
        const std::lock_guard lock(mutex_);
        click = menu_[chosen - kFirstCommand].on_click;
      }
      if (click) click();
    }
  }

  LRESULT Handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case kIconMessage:
        if (LOWORD(lparam) == WM_RBUTTONUP || LOWORD(lparam) == WM_LBUTTONUP) ShowMenu(window);
        return 0;
      case kRefreshMessage: {
        NOTIFYICONDATAW data = IconData(window);
        Shell_NotifyIconW(NIM_MODIFY, &data);
        return 0;
      }
      case WM_CLOSE: {
        NOTIFYICONDATAW data = IconData(window);
        Shell_NotifyIconW(NIM_DELETE, &data);
        DestroyWindow(window);
        return 0;
      }
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
  }

  std::mutex mutex_;  // Guards the fields below it up to `window_`.
  std::condition_variable started_;
  std::vector<MenuItem> menu_;
  std::wstring tooltip_;
  bool ready_ = false;
  std::optional<Error> start_error_;
  HWND window_ = nullptr;  // Set once before Start returns.
  std::thread thread_;
};

class WindowsDesktop final : public Desktop {
 public:
  Result<std::unique_ptr<TrayIcon>> ShowIcon(std::vector<MenuItem> menu) override {
    auto icon = std::make_unique<ShellTrayIcon>(std::move(menu));
    TRY(icon->Start());
    return std::unique_ptr<TrayIcon>(std::move(icon));
  }

  // The shell opens the folder in the file manager; no command interpreter reads the path.
  Result<void> Open(const std::string& path) override {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", os::Widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return os::WindowsError("open", path, static_cast<DWORD>(result));
    return {};
  }
};

}  // namespace

std::unique_ptr<Desktop> NewDesktop() { return std::make_unique<WindowsDesktop>(); }

}  // namespace loom::skerrit::tray
