// The reply dispatcher, the wait table and the time scale, in-process.
#include <gtest/gtest.h>

#include "platform/core/time_scale.h"
#include "webcgi/frame/daemon.h"

namespace {

// -1 marks "builder not called"; each case resets both counters.
int g_count = -1;
int g_calls = 0;

int record_count(int count, const void*) {
    g_count = count;
    ++g_calls;
    return 0;
}

// Item sizes 8, 4 and 0 cover pair-like items, int32 words and plain bytes.
const reply_builder kTable[] = {
    {7001, 8, record_count},
    {7002, 4, record_count},
    {7003, 0, record_count},
};

TEST(ReplyDispatch, CountsWholeItemsAndIgnoresWhatItCannotUse) {
    struct dispatch_case {
        const char* name;
        int32_t id;
        uint32_t size;
        bool null_payload;
        int expected_count;  // -1: the builder is not called
    };
    // Traced for 7001 with 13 bytes: 13 / 8 gives 1 item and 5 bytes are dropped. Id 2001 is not
    // in the table, so it is ignored like 7999.
    const dispatch_case cases[] = {
        {"exact multiple", 7001, 24, false, 3},
        {"trailing partial item is dropped", 7001, 13, false, 1},
        {"shorter than one item", 7001, 5, false, 0},
        {"empty reply", 7001, 0, false, 0},
        {"int32 array counts words", 7002, 12, false, 3},
        {"item size 0 counts bytes", 7003, 7, false, 7},
        {"unknown id", 7999, 8, false, -1},
        {"request id instead of reply id", 2001, 8, false, -1},
        {"null payload", 7001, 8, true, -1},
    };
    // Zeroed and aligned, and large enough for the biggest size used, 24 bytes.
    alignas(8) unsigned char payload[64] = {};
    for (const dispatch_case& c : cases) {
        SCOPED_TRACE(c.name);
        g_count = -1;
        g_calls = 0;
        qx_msg_header header = qx_make_header(kQxKindMessage, c.id, c.size, 1);
        reply_dispatcher<kTable>(0, &header, c.null_payload ? nullptr : payload);
        EXPECT_EQ(g_calls, c.expected_count < 0 ? 0 : 1);
        EXPECT_EQ(g_count, c.expected_count);
    }
    g_calls = 0;
    // With a null header, dispatch_reply returns -1 without calling any builder.
    EXPECT_EQ(dispatch_reply(kTable, std::size(kTable), nullptr, payload), -1);
    EXPECT_EQ(g_calls, 0);
}

TEST(ReplyWaitCount, FollowsTheWaitTable) {
    // Pairs of request id and expected poll count; ids not listed, such as 1001 and 0, get 1000.
    const std::pair<int32_t, int> cases[] = {
        {3700, 1500},  {3702, 1500}, {3701, 1000}, {1153, 3000},  {3535, 3000},
        {3401, 3000},  {1701, 6000}, {3199, 1000}, {3200, 6000},  {3203, 6000},
        {3205, 6000},  {3206, 1000}, {3528, 6000}, {3230, 15000}, {3495, 15000},
        {3494, 15000}, {1001, 1000}, {3485, 1000}, {0, 1000},
    };
    for (const auto& [id, polls] : cases) EXPECT_EQ(reply_wait_count(id), polls) << id;
}

TEST(TimeScale, TakesPositiveDecimalsOnly) {
    // Only a whole, finite, positive number is taken: "1e-3" passes as an exponent, while "0.5x",
    // zero, negatives, inf, nan, empty and null all fall back to 1.
    const std::pair<const char*, double> cases[] = {
        {"0.01", 0.01}, {"2", 2},   {"1e-3", 0.001}, {nullptr, 1}, {"", 1},    {"0", 1},
        {"-0.5", 1},    {"abc", 1}, {"0.5x", 1},     {"inf", 1},   {"nan", 1},
    };
    for (const auto& [text, scale] : cases) {
        EXPECT_DOUBLE_EQ(nvr::parse_time_scale(text), scale) << (text ? text : "(null)");
    }
}

}  // namespace
