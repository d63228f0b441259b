/*
 * Runs the UTF-8 checks over a table of byte strings, each paired with the offset and kind of its
 * first fault, or with no offset when the text is valid. Both entry points see every row, so they
 * must agree on what counts as valid.
 */
#include "kuv/platform/utf8.hpp"

#include <gtest/gtest.h>

using kuv::platform::find_utf8_fault;
using kuv::platform::is_valid_utf8;
using Kind = kuv::platform::Utf8Fault::Kind;

TEST(Utf8, FaultsNameTheirOffsetAndKind) {
    // The offset is where the faulty sequence starts, not the byte that breaks it: "a\xED\xA0\x80"
    // expects 1, though \xA0 is the byte out of range.
    struct Case {
        std::string text;
        std::optional<std::size_t> offset;
        Kind kind;
    } cases[] = {
        {"", std::nullopt, {}},
        {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt, {}},
        {"ab\x80", 2, Kind::BadLeadByte},
        {"\xC0\xAF", 0, Kind::BadLeadByte},           // overlong lead
        {"x\xF5\x80\x80\x80", 1, Kind::BadLeadByte},  // beyond U+10FFFF
        {"ok\xE2\x82", 2, Kind::Incomplete},
        {"\xF0\x9F\x98", 0, Kind::Incomplete},
        {"\xE0\x80\x80", 0, Kind::BadSequence},   // overlong
        {"a\xED\xA0\x80", 1, Kind::BadSequence},  // surrogate
        {"\xE2\x28\xA1", 0, Kind::BadSequence},
        {"\xF4\x90\x80\x80", 0, Kind::BadSequence},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        auto fault = find_utf8_fault(c.text);
        EXPECT_EQ(is_valid_utf8(c.text), !c.offset);
        ASSERT_EQ(fault.has_value(), c.offset.has_value()) << c.text;
        // A valid row has no fault to compare, so its empty kind is never read.
        if (!fault) continue;
        EXPECT_EQ(fault->offset, *c.offset) << c.text;
        EXPECT_EQ(fault->kind, c.kind) << c.text;
    }
}
