// The lock table and the tree lock's scope holder. Uses a second thread to hold locks
// (NIMBREL_THREADED).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "XMLlib/Locks/LockableClass.h"

namespace {

TEST(LockTable, CreatingTwiceGivesOneLockAndTheFirstLockFreezesTheSet) {
    CLockableClass table;
    EXPECT_TRUE(table.CreateLock(1));
    EXPECT_TRUE(table.CreateLock(1));
    EXPECT_EQ(table.GetLockCount(), 1u);
    CCriticalSection* one = table.FindLock(1);
    ASSERT_NE(one, nullptr);
    table.Lock(1);
    EXPECT_TRUE(table.LocksTaken());
    EXPECT_FALSE(table.CreateLock(2));
    EXPECT_EQ(table.FindLock(2), nullptr);
    table.Lock(2);  // no such lock: nothing happens
    table.Unlock(2);
    table.Lock(1);  // re-entrant
    table.Unlock(1);
    table.Unlock(1);
}

TEST(LockTable, AHeldLockIsNeverDeleted) {
    CLockableClass table;
    ASSERT_TRUE(table.CreateLock(1));
    ASSERT_TRUE(table.CreateLock(7));
    // Held by the calling thread: refused (its holder would unlock freed memory).
    table.Lock(1);
    EXPECT_FALSE(table.DeleteLock(1));
    table.Unlock(1);
    // Held by another thread: refused.
    std::promise<void> held, release;
    std::thread holder([&] {
        table.Lock(7);
        held.set_value();
        release.get_future().wait();
        table.Unlock(7);
    });
    held.get_future().wait();
    EXPECT_FALSE(table.DeleteLock(7));
    EXPECT_FALSE(table.DeleteAllLocks());  // 1 goes, 7 stays
    EXPECT_EQ(table.GetLockCount(), 1u);
    release.set_value();
    holder.join();
    EXPECT_TRUE(table.DeleteLock(7));
    EXPECT_FALSE(table.DeleteLock(7));  // gone
    EXPECT_EQ(table.GetLockCount(), 0u);
}

TEST(LockTable, TheTreeLockHolderLocksForItsScope) {
    CLockableClass table;
    ASSERT_TRUE(table.CreateLock(CLockableClass::kTreeLockId));
    std::atomic<bool> gotIt{false};
    {
        CXMLTreeAutoLock lock(&table);
        std::thread other([&] { gotIt = table.FindLock(1)->TryLock(); });
        other.join();
        EXPECT_FALSE(gotIt.load());
    }
    std::thread other([&] {
        gotIt = table.FindLock(1)->TryLock();
        if (gotIt) table.Unlock(1);
    });
    other.join();
    EXPECT_TRUE(gotIt.load());
    CXMLTreeAutoLock nothing(nullptr);  // takes and gives back nothing
}

}  // namespace
