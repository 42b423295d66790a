// Gives a test its own instance suffix (WINDRELLE_INSTANCE), so that the lock files and
// named events of tests running in parallel, and of a system running on the same
// computer, never meet. The earlier value comes back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class ScopedInstanceSuffix {
  public:
    ScopedInstanceSuffix() {
        const char* old = std::getenv("WINDRELLE_INSTANCE");
        hadOld_ = old != nullptr;
        if (hadOld_) old_ = old;
        static int counter = 0;
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "test%ld-%d", static_cast<long>(::getpid()),
                      ++counter);
        suffix_ = suffix;
        ::setenv("WINDRELLE_INSTANCE", suffix, 1);
    }
    ~ScopedInstanceSuffix() {
        if (hadOld_) {
            ::setenv("WINDRELLE_INSTANCE", old_.c_str(), 1);
        } else {
            ::unsetenv("WINDRELLE_INSTANCE");
        }
    }
    ScopedInstanceSuffix(const ScopedInstanceSuffix&) = delete;
    ScopedInstanceSuffix& operator=(const ScopedInstanceSuffix&) = delete;

    const std::string& suffix() const { return suffix_; }

  private:
    std::string suffix_;
    bool hadOld_ = false;
    std::string old_;
};

class InstanceEnvTest : public ::testing::Test {
  protected:
    ScopedInstanceSuffix instance_;
    const std::string& suffix_ = instance_.suffix();
};
