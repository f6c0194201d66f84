#include "app/JXAppDelegate.h"
#include "edition/scheduler_lock.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  return velmora::platform::ApplicationMain(
      argc, argv,
      [](velmora::platform::Platform& p) { return std::make_unique<velmora::JXAppDelegate>(p); },
      [](velmora::platform::Platform& p) { return velmora::SchedulerLockPath(p); });
}
