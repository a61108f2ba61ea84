// Many request processes writing at the same moment: no write lost, no "busy" reaching a caller.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "tests/store/store_fixture.h"

namespace storetest {
namespace {

constexpr int kProcesses = 32;
constexpr int kSharedChannel = 63;

// What one request process does; returns 0 or the first failing step.
int child_work(int index) {
    // Its own record, written whole.
    camera_record own{};
    own.id = index;
    own.enable = 1;
    std::snprintf(own.ipAddr, sizeof own.ipAddr, "10.1.0.%d", index);
    own.managePort = -index;
    if (write_camera(kStoreMainDb, &own) != 0) return 1;

    // The same parameter, written by everyone.
    if (set_param_int(kStoreMainDb, "last_writer", index) != 0) return 2;

    // Read-modify-write of one shared record: even processes change one field, odd ones
    // another, and every one counts itself in a third.
    {
        store_write_transaction transaction(kStoreMainDb);
        camera_record shared{};
        if (transaction.status() != 0) return 3;
        if (read_camera(kStoreMainDb, &shared, kSharedChannel) != 0) return 4;
        if (index % 2 == 0) {
            shared.mainRtspPort += 1;
        } else {
            shared.subRtspPort += 1;
        }
        shared.minorid += 1;
        if (write_camera(kStoreMainDb, &shared) != 0) return 5;
        if (transaction.commit() != 0) return 6;
    }

    // A counter parameter, read-modify-write.
    {
        store_write_transaction transaction(kStoreMainDb);
        int count = get_param_int(kStoreMainDb, "counter", 0);
        if (set_param_int(kStoreMainDb, "counter", count + 1) != 0) return 7;
        if (transaction.commit() != 0) return 8;
    }
    return 0;
}

TEST_F(StoreTest, ConcurrentProcessesLoseNoWrite) {
    store_close_all();  // children open their own connections
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            char byte;
            (void)!read(gate[0], &byte, 1);  // all start together when the gate closes
            _exit(child_work(i));
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        waitpid(children[i], &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << "process " << i << " failed at step " << WEXITSTATUS(status);
    }

    for (int i = 0; i < kProcesses; ++i) {
        camera_record own{};
        ASSERT_EQ(read_camera(kStoreMainDb, &own, i), kStoreOk);
        EXPECT_EQ(own.managePort, -i);
        EXPECT_EQ(std::string(own.ipAddr), "10.1.0." + std::to_string(i));
    }
    camera_record shared{};
    ASSERT_EQ(read_camera(kStoreMainDb, &shared, kSharedChannel), kStoreOk);
    EXPECT_EQ(shared.mainRtspPort, kProcesses / 2);
    EXPECT_EQ(shared.subRtspPort, kProcesses / 2);
    EXPECT_EQ(shared.minorid, kProcesses);
    EXPECT_EQ(get_param_int(kStoreMainDb, "counter", 0), kProcesses);
    int last = get_param_int(kStoreMainDb, "last_writer", -1);
    EXPECT_GE(last, 0);
    EXPECT_LT(last, kProcesses);
}

}  // namespace
}  // namespace storetest
