// The registrations of the application and platform objects.
#include "core/base/apphost.h"

#include <atomic>

namespace TR50 {

namespace {
std::atomic<TAppHost*> g_appHost{nullptr};
std::atomic<TPlatformHost*> g_platformHost{nullptr};
}  // namespace

TAppHost* TAppHost::Get() { return g_appHost.load(); }
void TAppHost::Set(TAppHost* host) { g_appHost.store(host); }

TPlatformHost* TPlatformHost::Get() { return g_platformHost.load(); }
void TPlatformHost::Set(TPlatformHost* host) { g_platformHost.store(host); }

}  // namespace TR50
