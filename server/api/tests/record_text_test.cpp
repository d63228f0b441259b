// A record of a long list written with its long members in slots: the text and the parts joined
// are the record written whole, in both forms, and only a long member of the record can be given.
#include "kuv/api/record_text.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kuv/api/ops/export.hpp"
#include "kuv/api/records/blocks.hpp"
#include "kuv/api/records/notes.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/json/record.hpp"

namespace kuv::api {
namespace {

using ops::ExportBoard;
using ops::ExportDocument;
using ops::ExportIdentity;
using ops::ExportNote;

// What can be given to LongMembers<R> as `Member`, and what a slot can be asked for.
template <class R, auto Member>
concept GivesBase64 = requires(LongMembers<R> m, platform::Bytes b) {
    m.template base64<Member>(b);
};
template <class R, std::size_t Field>
concept HasSlot = requires(json::Slots<R> s) {
    s.template want<Field>();
};

static_assert(GivesBase64<BlockDto, &BlockDto::content>);
static_assert(GivesBase64<NoteMetadata, &NoteMetadata::title_b64>);
// A member that is not long, a member of another record, an array: none can be cut.
static_assert(!GivesBase64<BlockDto, &BlockDto::id>);
static_assert(!GivesBase64<BlockDto, &VersionDto::content_b64>);
static_assert(!GivesBase64<TitleRow, &NoteMetadata::title_b64>);
static_assert(!GivesBase64<ExportBoard, &ExportBoard::notes>);
static_assert(HasSlot<ExportBoard, 2>);
static_assert(!HasSlot<ExportBoard, 1>);  // "name"
static_assert(!HasSlot<ExportBoard, 3>);  // past the fields

platform::Bytes bytes_of(std::size_t n, std::uint8_t seed) {
    platform::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// Long text with what the writer escapes and sequences a slice may end inside.
std::string long_text(std::size_t n) {
    std::string s;
    while (s.size() < n) s += "caf\xC3\xA9 \"quoted\" \\ line\n\xE2\x80\x93 \x01 ";
    return s;
}

// The text and parts joined, each part written a slice at a time as a list's pieces write it.
std::string joined(RecordText t, ListForm form) {
    EXPECT_EQ(t.text.size(), t.parts.size() + 1);
    std::string out = t.text[0];
    for (std::size_t k = 0; k < t.parts.size(); ++k) {
        std::size_t at = 0;
        do {
            auto next = append_part(out, t.parts[k], at, 1, form);
            if (!next) {
                ADD_FAILURE() << "a part could not be written";
                return out;
            }
            at = *next;
        } while (at < part_size(t.parts[k]));
        out += t.text[k + 1];
    }
    return out;
}

template <class R>
std::string whole(const R& record, ListForm form) {
    std::string out;
    if (form == ListForm::json)
        json::append(out, record);
    else
        json::append_indented_in_string(out, record, 1);
    return out;
}

struct Case {
    const char* name;
    // The record's text through its long members, and the record written whole.
    std::function<RecordText(ListForm)> sliced;
    std::function<std::string(ListForm)> whole;
    std::size_t parts;
};

NoteMetadata note(std::optional<std::string> snippet, std::string color) {
    NoteMetadata m;
    m.id = "n1";
    m.note_type = "text";
    m.color = std::move(color);
    m.board_id = "b1";
    m.blob_key = "k1";
    m.created_at = m.updated_at = "2026-01-01T00:00:00Z";
    m.snippet = std::move(snippet);
    return m;
}

BlockDto block(std::string content, std::optional<std::string> metadata) {
    return {
        "bl1", "n1", std::nullopt,          1.5, "text", std::move(content), std::move(metadata),
        false, "t0", "2026-01-01T00:00:00Z"};
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> c;
        // Long strings of the record itself: taken without being named.
        c.push_back(
            {"note snippet and color",
             [](ListForm f) {
                 return LongMembers<NoteMetadata>(f).text(
                     note(long_text(5000), std::string(2000, '#')));
             },
             [](ListForm f) { return whole(note(long_text(5000), std::string(2000, '#')), f); },
             2});
        // A title from the row's bytes, the snippet from the record, in name order when
        // indented (title_b64 after snippet) and field order in JSON.
        c.push_back({"note title bytes and snippet",
                     [](ListForm f) {
                         LongMembers<NoteMetadata> long_members(f);
                         platform::Bytes title = bytes_of(4001, 3);
                         long_members.base64<&NoteMetadata::title_b64>(title);
                         NoteMetadata m = note(long_text(3000), "#fff");
                         m.title_b64 = platform::base64_encode(title);  // "" once taken
                         m.journal_date = std::string(1500, '2');
                         return std::move(long_members).text(std::move(m));
                     },
                     [](ListForm f) {
                         NoteMetadata m = note(long_text(3000), "#fff");
                         m.title_b64 = platform::base64_encode(bytes_of(4001, 3));
                         m.journal_date = std::string(1500, '2');
                         return whole(m, f);
                     },
                     3});
        // Short values stay in the text, a given one too.
        c.push_back({"note with short members",
                     [](ListForm f) {
                         LongMembers<NoteMetadata> long_members(f);
                         platform::Bytes title = bytes_of(900, 1);
                         long_members.base64<&NoteMetadata::title_b64>(title);
                         NoteMetadata m = note("first line", "#fff");
                         m.title_b64 = platform::base64_encode(title);
                         return std::move(long_members).text(std::move(m));
                     },
                     [](ListForm f) {
                         NoteMetadata m = note("first line", "#fff");
                         m.title_b64 = platform::base64_encode(bytes_of(900, 1));
                         return whole(m, f);
                     },
                     0});
        c.push_back(
            {"block content and metadata",
             [](ListForm f) {
                 LongMembers<BlockDto> long_members(f);
                 platform::Bytes content = bytes_of(70000, 5), meta = bytes_of(1025, 9);
                 long_members.base64<&BlockDto::content>(content);
                 long_members.base64<&BlockDto::metadata>(meta);
                 return std::move(long_members)
                     .text(block(platform::base64_encode(content), platform::base64_encode(meta)));
             },
             [](ListForm f) {
                 return whole(block(platform::base64_encode(bytes_of(70000, 5)),
                                    platform::base64_encode(bytes_of(1025, 9))),
                              f);
             },
             2});
        c.push_back({"block content, no metadata",
                     [](ListForm f) {
                         LongMembers<BlockDto> long_members(f);
                         platform::Bytes content = bytes_of(2048, 5);
                         long_members.base64<&BlockDto::content>(content);
                         return std::move(long_members)
                             .text(block(platform::base64_encode(content), std::nullopt));
                     },
                     [](ListForm f) {
                         return whole(
                             block(platform::base64_encode(bytes_of(2048, 5)), std::nullopt), f);
                     },
                     1});
        c.push_back({"title row",
                     [](ListForm f) {
                         LongMembers<TitleRow> long_members(f);
                         platform::Bytes title = bytes_of(3000, 2);
                         long_members.base64<&TitleRow::title_b64>(title);
                         return std::move(long_members)
                             .text(TitleRow{"n1", "b1", platform::base64_encode(title), "t"});
                     },
                     [](ListForm f) {
                         return whole(
                             TitleRow{"n1", "b1", platform::base64_encode(bytes_of(3000, 2)), "t"},
                             f);
                     },
                     1});
        return c;
    }();
    return all;
}

TEST(RecordText, LongMembersJoinedAreTheRecordWrittenWhole) {
    for (const ListForm form : {ListForm::json, ListForm::indented}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.name) + (form == ListForm::json ? ", json" : ", indented"));
            RecordText t = c.sliced(form);
            EXPECT_EQ(t.parts.size(), c.parts);
            EXPECT_EQ(joined(std::move(t), form), c.whole(form));
        }
    }
}

// The record of the old fault: a member cut where its name is found. Its slot comes from the
// writer, so the text before it ends at the member's opening quote.
TEST(RecordText, SlotIsInsideItsMember) {
    struct Doc {
        std::string id;
        std::string content;
        static constexpr auto describe() {
            using namespace kuv::json;
            return record("Doc", field("id", &Doc::id),
                          field("content", &Doc::content).long_member());
        }
    };
    const std::string content = long_text(5000);
    RecordText t = LongMembers<Doc>(ListForm::json).text(Doc{"n1", content});
    ASSERT_EQ(t.text.size(), 2u);
    EXPECT_EQ(t.text[0], R"({"id":"n1","content":")");
    EXPECT_EQ(t.text[1], R"("})");
    EXPECT_EQ(joined(std::move(t), ListForm::json), json::write(Doc{"n1", content}));
}

TEST(RecordText, ExportNoteContentFromItsFile) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("record_text_test_" + std::to_string(::getpid()));
    const std::string content = long_text(200000);
    std::ofstream(path, std::ios::binary) << content;
    auto file = platform::OpenFile::open(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(file.has_value());
    LongMembers<ExportNote> long_members(ListForm::json);
    long_members.file<&ExportNote::content>(std::move(*file));
    RecordText t = std::move(long_members).text(ExportNote{"", "t0", "n1", "text", "t1"});
    EXPECT_EQ(joined(std::move(t), ListForm::json),
              json::write(ExportNote{content, "t0", "n1", "text", "t1"}));
}

// The export's arrays are the slots of its document and its boards: the text around each, with
// the elements written in between, is the document written whole.
TEST(RecordText, ExportArraysAroundTheirSlots) {
    const ExportNote n{"body", "t0", "n1", "text", "t1"};
    const ExportBoard board{"b1", "Notes", {n, n}};
    auto [board_head, board_tail] =
        text_around<ExportBoard, &ExportBoard::notes>(ExportBoard{"b1", "Notes", {}});
    EXPECT_EQ(board_head + json::write(board.notes) + board_tail, json::write(board));

    const ExportDocument doc{{board, board}, "2026-01-01T00:00:00Z", ExportIdentity{"me", "i1"}};
    auto [head, tail] = text_around<ExportDocument, &ExportDocument::boards>(
        ExportDocument{{}, doc.exported_at, doc.identity});
    EXPECT_EQ(head + json::write(doc.boards) + tail, json::write(doc));
}

}  // namespace
}  // namespace kuv::api
