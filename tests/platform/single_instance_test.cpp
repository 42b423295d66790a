// The single-instance guard: one holder at a time, the probe of --quit, release, errors.
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/instance_name.h"
#include "tests/platform/instance_env.h"

namespace {

using platform::SingleInstanceGuard;
using Result = platform::SingleInstanceGuard::Result;

// The suffix is set by the InstanceEnvTest base, which is built before path_, so LockFilePath
// already sees this test's own WINDRELLE_INSTANCE value.
class SingleInstanceTest : public InstanceEnvTest {
  protected:
    // Removal goes through an error_code, so a test that never created the lock file does not
    // throw here.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    const std::string path_ = platform::LockFilePath("RoRur from Windrelle");
};

TEST_F(SingleInstanceTest, LockFileIsNamedAfterTheMutex) {
    EXPECT_EQ(path_, platform::RuntimeDirectory() + "/RoRur_from_Windrelle-" + suffix_ + ".lock");
}

TEST_F(SingleInstanceTest, OneHolderAtATime) {
    EXPECT_FALSE(platform::IsLockHeld(path_));  // no file yet
    {
        SingleInstanceGuard first(path_);
        ASSERT_EQ(first.Acquire(), Result::kAcquired) << first.Error();
        EXPECT_TRUE(first.Held());
        EXPECT_TRUE(platform::IsLockHeld(path_));
        // The holder writes its process id into the lock file, read back here as the file's first
        // number.
        std::ifstream in(path_);
        long pid = 0;
        in >> pid;
        EXPECT_EQ(pid, static_cast<long>(::getpid()));

        // A second guard in the same process is refused just as another process would be, so the
        // lock belongs to each guard, not to the process.
        SingleInstanceGuard second(path_);
        EXPECT_EQ(second.Acquire(), Result::kHeldElsewhere);
        EXPECT_FALSE(second.Held());

        first.Release();
        EXPECT_FALSE(platform::IsLockHeld(path_));
        // After Release a retry on the same refused guard succeeds.
        EXPECT_EQ(second.Acquire(), Result::kAcquired);
        EXPECT_TRUE(platform::IsLockHeld(path_));
    }
    // Destroying the holder releases the lock.
    EXPECT_FALSE(platform::IsLockHeld(path_));
}

TEST_F(SingleInstanceTest, UnusableLockFileIsAnError) {
    // The directory does not exist, so the file cannot be opened; Acquire reports kError and the
    // message names the path.
    SingleInstanceGuard guard("/nonexistent-windrelle-dir/x.lock");
    EXPECT_EQ(guard.Acquire(), Result::kError);
    EXPECT_NE(guard.Error().find("/nonexistent-windrelle-dir/x.lock"), std::string::npos);
    EXPECT_FALSE(guard.Held());
}

}  // namespace
