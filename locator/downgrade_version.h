// A machine policy that pins the application to one exact runtime version
// found beside the installed stable runtime.
#pragma once

#include "locator/locator_request.h"

namespace locator {

inline constexpr wchar_t kDowngradeVersionPolicyKey[] =
    L"Software\\Policies\\Microsoft\\Edge\\WebView2\\DowngradeVersion";

// Sets request.downgradeVersionFolder when the policy names an existing
// exact-version folder; reports every outcome.
void ApplyDowngradeVersionPolicy(LocatorRequest& request);

}  // namespace locator
