// The request-member readers: what the strict ones refuse that the lenient ones convert, and that
// a member the well-typed check accepts reads the same through both (routes check strictly, then
// read with json_int / json_text).
#include "webcgi/frame/json_input.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "webcgi/frame/answer.h"

namespace {

// Parses a test body into an owned object; a parse failure is recorded as a test failure naming
// the text, but the null pointer is still returned so the loop goes on.
json_ptr parse(const char* text) {
    json_ptr object(json_parse_object(text));
    EXPECT_TRUE(object) << text;
    return object;
}

// Each case gives a body, whether json_strict_int accepts member "v", and what json_int yields;
// e.g. "12x" is refused strictly but read leniently as 12, and 2147483648 saturates to INT32_MAX.
TEST(JsonInput, StrictIntRefusesWhatTheLenientReaderConverts) {
    struct int_case {
        const char* body;
        bool accepted;
        int32_t lenient;
    };
    const int_case cases[] = {
        {R"({"v":7})", true, 7},
        {R"({"v":-2147483648})", true, INT32_MIN},
        {R"({"v":"12"})", true, 12},
        {R"({"v":" -3"})", true, -3},
        {R"({"v":"12x"})", false, 12},
        {R"({"v":""})", false, 0},
        {R"({"v":7.9})", false, 7},
        {R"({"v":true})", false, 1},
        {R"({"v":2147483648})", false, INT32_MAX},
        {R"({"v":"2147483648"})", false, INT32_MAX},
        {R"({"v":null})", false, 0},
        {R"({"v":[7]})", false, 0},
        {R"({})", false, 0},
    };
    for (const int_case& c : cases) {
        SCOPED_TRACE(c.body);
        json_ptr object = parse(c.body);
        // -77 appears in no case, so a refusal that still wrote to the output would show up.
        int32_t strict = -77;
        EXPECT_EQ(json_strict_int(object.get(), "v", &strict), c.accepted);
        EXPECT_EQ(json_int(object.get(), "v"), c.lenient);
        if (c.accepted) {
            EXPECT_EQ(strict, c.lenient);
        } else {
            EXPECT_EQ(strict, -77);  // left as it was
        }
        const member_spec members[] = {{"v", member_kind::integer}};
        // A missing member passes the well-typed check though json_strict_int refuses it, so the
        // empty object is the one case where the two disagree.
        bool absent = std::strcmp(c.body, "{}") == 0;
        EXPECT_EQ(json_members_well_typed(object.get(), members), c.accepted || absent);
    }
}

TEST(JsonInput, TextReadersTellStringsFromConvertedValues) {
    struct text_case {
        const char* body;
        bool is_text;
        bool has_text;
        const char* lenient;  // json_text into a 6-byte field
    };
    const text_case cases[] = {
        {R"({"v":"abc"})", true, true, "abc"}, {R"({"v":"abcdefgh"})", true, true, "abcde"},
        {R"({"v":""})", true, false, ""},      {R"({"v":12})", false, false, "12"},
        {R"({"v":null})", false, false, ""},   {R"({})", false, false, ""},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.body);
        json_ptr object = parse(c.body);
        EXPECT_EQ(json_is_text(object.get(), "v"), c.is_text);
        EXPECT_EQ(json_has_text(object.get(), "v"), c.has_text);
        // Six bytes, first filled with 'x' so an unterminated result would fail the comparison;
        // "abcdefgh" therefore reads back as the five characters "abcde".
        char field[6];
        std::memset(field, 'x', sizeof field);
        json_text(object.get(), "v", field);
        EXPECT_STREQ(field, c.lenient);
        const member_spec members[] = {{"v", member_kind::text}};
        bool absent = std::strcmp(c.body, "{}") == 0;
        // Only a real string passes the text kind: 12 converts leniently to "12" yet is not well
        // typed.
        EXPECT_EQ(json_members_well_typed(object.get(), members), c.is_text || absent);
    }
}

// Unlisted members such as "other" are ignored, an empty object passes, and one mistyped listed
// member fails the whole check.
TEST(JsonInput, WellTypedCheckLooksAtEveryListedMemberOnly) {
    const std::array specs{member_spec{"id", member_kind::integer},
                           member_spec{"name", member_kind::text}};
    EXPECT_TRUE(
        json_members_well_typed(parse(R"({"id":"3","name":"a","other":[1]})").get(), specs));
    EXPECT_TRUE(json_members_well_typed(parse(R"({})").get(), specs));
    EXPECT_FALSE(json_members_well_typed(parse(R"({"id":3,"name":5})").get(), specs));
    EXPECT_FALSE(json_members_well_typed(parse(R"({"id":{},"name":"a"})").get(), specs));
}

}  // namespace
