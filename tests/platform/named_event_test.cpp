// Named events on POSIX semaphores: names, create-fresh against stale events, set and
// reset as a manual-reset event, and the name going away with its creator.
#include "platform/named_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>

#include "platform/instance_name.h"
#include "tests/platform/instance_env.h"

namespace {

using platform::NamedEvent;

class NamedEventTest : public InstanceEnvTest {};

TEST_F(NamedEventTest, NamesCarryTheSuffixAndAreSanitised) {
    EXPECT_EQ(platform::SemaphoreName("RoRur Quit"), "/RoRur_Quit-" + suffix_);
    ::setenv("WINDRELLE_INSTANCE", "a/b c\td", 1);
    EXPECT_EQ(platform::SemaphoreName("RoRur Show"), "/RoRur_Show-a_b_c_d");
    ::unsetenv("WINDRELLE_INSTANCE");
    EXPECT_EQ(platform::SemaphoreName("DariRod Quit"), "/DariRod_Quit");
    EXPECT_EQ(platform::SanitizeObjectName("x\x01y\x7f/"), "x_y__");
}

TEST_F(NamedEventTest, SetByAnotherOpenerStaysSetUntilReset) {
    std::unique_ptr<NamedEvent> own = NamedEvent::CreateFresh("RoRur Quit");
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->Wait(0));
    std::unique_ptr<NamedEvent> other = NamedEvent::OpenExisting("RoRur Quit");
    ASSERT_TRUE(other);
    other->Set();
    other->Set();
    EXPECT_TRUE(own->Wait(1000));
    EXPECT_TRUE(own->Wait(0));  // waiting does not reset
    own->Reset();
    EXPECT_FALSE(own->Wait(20));
    EXPECT_FALSE(other->Wait(0));
}

TEST_F(NamedEventTest, CreateFreshIgnoresAStaleSetEvent) {
    // A semaphore left set by a process that ended without removing it.
    std::string name = platform::SemaphoreName("RoRur Show");
    sem_t* stale = ::sem_open(name.c_str(), O_CREAT, 0600, 1);
    ASSERT_NE(stale, SEM_FAILED);
    ::sem_close(stale);
    std::unique_ptr<NamedEvent> own = NamedEvent::CreateFresh("RoRur Show");
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->Wait(0));
}

TEST_F(NamedEventTest, TheNameGoesWithItsCreator) {
    EXPECT_FALSE(NamedEvent::OpenExisting("RoRur Quit"));
    std::string error;
    std::unique_ptr<NamedEvent> own = NamedEvent::CreateFresh("RoRur Quit");
    ASSERT_TRUE(own);
    std::unique_ptr<NamedEvent> other = NamedEvent::OpenExisting("RoRur Quit");
    ASSERT_TRUE(other);
    other->Close();  // an opener's close leaves the event to its creator
    EXPECT_TRUE(NamedEvent::OpenExisting("RoRur Quit"));
    own->Close();
    EXPECT_FALSE(NamedEvent::OpenExisting("RoRur Quit", &error));
    EXPECT_NE(error.find("/RoRur_Quit-" + suffix_), std::string::npos);
    own->Set();  // closed: nothing happens
    EXPECT_FALSE(own->Wait(0));
}

}  // namespace
