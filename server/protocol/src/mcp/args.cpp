/*
 * Binds each tool's argument record to a constant member table, from which schema() builds the
 * advertised JSON Schema and decode() reads a call. Decoding gives one value per table row, in row
 * order, and the record is then filled by position. Row order, the index and type in each
 * std::get, and the order of the record's members must therefore change together. A wrong type
 * compiles and throws std::bad_variant_access at run time. No state is shared beyond the constant
 * tables.
 */
#include "kuv/protocol/mcp.hpp"

#include <array>

#include "mcp/arg_decoding.hpp"

namespace kuv::protocol::mcp {
namespace {

using detail::MemberKind;
using detail::MemberSpec;

// Row 0 is query and row 1 is limit, the indexes decode uses. Limit is the one optional row among
// these tables; every other row must be present in a call.
constexpr std::array<MemberSpec, 2> kSearchArgs{{
    {"query", MemberKind::Text, "The search query string."},
    {"limit", MemberKind::Limit, "Maximum number of results to return. Defaults to 20."},
}};
constexpr std::array<MemberSpec, 1> kGetNoteArgs{{
    {"id", MemberKind::Uuid, "The UUID of the note to retrieve."},
}};
constexpr std::array<MemberSpec, 1> kDeleteNoteArgs{{
    {"id", MemberKind::Uuid, "The UUID of the note to delete."},
}};
constexpr std::array<MemberSpec, 1> kListBlocksArgs{{
    {"note_id", MemberKind::Uuid, "The UUID of the note whose blocks to list."},
}};
// Rows set which missing member is named first, here note_id. Bad values are reported in name
// order instead: block_type, content_b64, then note_id.
constexpr std::array<MemberSpec, 3> kAppendBlockArgs{{
    {"note_id", MemberKind::Uuid, "The UUID of the note to append a block to."},
    {"content_b64", MemberKind::Text, "Base64-encoded block content."},
    {"block_type", MemberKind::Text, "Block type, e.g. \"text\", \"heading\", \"code\"."},
}};
constexpr std::array<MemberSpec, 1> kGetBoardArgs{{
    {"id", MemberKind::Uuid, "The UUID of the board to retrieve."},
}};
constexpr std::array<MemberSpec, 1> kDeleteBoardArgs{{
    {"id", MemberKind::Uuid, "The UUID of the board to delete."},
}};
constexpr std::array<MemberSpec, 1> kDownloadAudioArgs{{
    {"note_id", MemberKind::Uuid, "UUID of the note whose audio blob to download."},
}};
constexpr std::array<MemberSpec, 2> kUploadAudioArgs{{
    {"note_id", MemberKind::Uuid, "UUID of the note to attach the audio blob to."},
    {"bytes_b64", MemberKind::Text, "Base64-encoded audio bytes."},
}};
// The four digits are only described: as a Text member, "12" decodes just as well.
constexpr std::array<MemberSpec, 1> kLinkStatusArgs{{
    {"code", MemberKind::Text, "The 4-digit PIN code from the linking flow."},
}};
// Repeats the row of kLinkStatusArgs, so a change of wording has to be made in both tables.
constexpr std::array<MemberSpec, 1> kLinkInfoArgs{{
    {"code", MemberKind::Text, "The 4-digit PIN code from the linking flow."},
}};
constexpr std::array<MemberSpec, 1> kGetDekArgs{{
    {"note_id", MemberKind::Uuid, "UUID of the note whose DEK to retrieve."},
}};
// Only the block's id is read. Other members in the call are passed over without an error.
constexpr std::array<MemberSpec, 1> kMoveBlockArgs{{
    {"id", MemberKind::Uuid, "The UUID of the block to move."},
}};
constexpr std::array<MemberSpec, 1> kPatchBlockArgs{{
    {"id", MemberKind::Uuid, "The UUID of the block to patch."},
}};
constexpr std::array<MemberSpec, 1> kDeleteBlockArgs{{
    {"id", MemberKind::Uuid, "The UUID of the block to delete."},
}};
// Read as plain text, so a string that is no timestamp still decodes, and checking it is left to
// the user of the record.
constexpr std::array<MemberSpec, 1> kListJournalArgs{{
    {"since", MemberKind::Text, "ISO-8601 timestamp; only entries since this date are returned."},
}};
// Both rows have the same kind, so swapping them here without changing decode would still compile
// and run, but would exchange the note and the board.
constexpr std::array<MemberSpec, 2> kMoveToBoardArgs{{
    {"note_id", MemberKind::Uuid, "The UUID of the note to move."},
    {"board_id", MemberKind::Uuid, "The UUID of the destination board."},
}};

// Used for decoding only; no schema is built from this table, so its description is never read.
constexpr std::array<MemberSpec, 1> kNotesQuery{{{"board_id", MemberKind::Uuid, ""}}};

}  // namespace

// schema_name becomes the schema's "title". The other schema() functions differ only in the table
// they pass.
nlohmann::json SearchArgs::schema() {
    return detail::record_schema(schema_name, kSearchArgs);
}

// For {"query": "tea"} the values are "tea" and the default 20, giving SearchArgs{"tea", 20}. The
// other decode functions follow the same steps.
std::expected<SearchArgs, std::string> SearchArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kSearchArgs);
    // The error has to be passed on before *v is used, since an expected that holds an error has
    // no value to read.
    if (!v) return std::unexpected(std::move(v.error()));
    // Getting from a moved variant moves the string out instead of copying it; v is not used
    // again.
    return SearchArgs{std::get<std::string>(std::move((*v)[0])),
                      std::get<std::uint64_t>(std::move((*v)[1]))};
}

nlohmann::json GetNoteArgs::schema() {
    return detail::record_schema(schema_name, kGetNoteArgs);
}

std::expected<GetNoteArgs, std::string> GetNoteArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kGetNoteArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    // The get cannot throw while the row's kind is Uuid: a missing or malformed id has already
    // returned as an error above.
    return GetNoteArgs{std::get<platform::Uuid>(std::move((*v)[0]))};
}

nlohmann::json DeleteNoteArgs::schema() {
    return detail::record_schema(schema_name, kDeleteNoteArgs);
}

std::expected<DeleteNoteArgs, std::string> DeleteNoteArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kDeleteNoteArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    return DeleteNoteArgs{std::get<platform::Uuid>(std::move((*v)[0]))};
}

nlohmann::json ListBlocksArgs::schema() {
    return detail::record_schema(schema_name, kListBlocksArgs);
}

std::expected<ListBlocksArgs, std::string> ListBlocksArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kListBlocksArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    return ListBlocksArgs{std::get<platform::Uuid>(std::move((*v)[0]))};
}

nlohmann::json AppendBlockArgs::schema() {
    return detail::record_schema(schema_name, kAppendBlockArgs);
}

std::expected<AppendBlockArgs, std::string> AppendBlockArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kAppendBlockArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    // Slots 0, 1 and 2 follow the rows of kAppendBlockArgs. The two texts share a type, so
    // exchanging their indexes would go unnoticed by the compiler.
    return AppendBlockArgs{std::get<platform::Uuid>(std::move((*v)[0])),
                           std::get<std::string>(std::move((*v)[1])),
                           std::get<std::string>(std::move((*v)[2]))};
}

nlohmann::json GetBoardArgs::schema() {
    return detail::record_schema(schema_name, kGetBoardArgs);
}

std::expected<GetBoardArgs, std::string> GetBoardArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kGetBoardArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    return GetBoardArgs{std::get<platform::Uuid>(std::move((*v)[0]))};
}

nlohmann::json DeleteBoardArgs::schema() {
    return detail::record_schema(schema_name, kDeleteBoardArgs);
}

std::expected<DeleteBoardArgs, std::string> DeleteBoardArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kDeleteBoardArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    return DeleteBoardArgs{std::get<platform::Uuid>(std::move((*v)[0]))};
}

nlohmann::json DownloadAudioArgs::schema() {
    return detail::record_schema(schema_name, kDownloadAudioArgs);
}

// A call without arguments ends here with "missing field `note_id`", the text the caller receives
// in place of a record.
std::expected<DownloadAudioArgs, std::string> DownloadAudioArgs::decode(
    const nlohmann::json& args) {
    auto v = detail::decode_members(args, kDownloadAudioArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    return DownloadAudioArgs{std::get<platform::Uuid>(std::move((*v)[0]))};
}

nlohmann::json UploadAudioArgs::schema() {
    return detail::record_schema(schema_name, kUploadAudioArgs);
}

std::expected<UploadAudioArgs, std::string> UploadAudioArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kUploadAudioArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    // The audio is moved along still in Base64, which spares a copy of what may be a long string.
    return UploadAudioArgs{std::get<platform::Uuid>(std::move((*v)[0])),
                           std::get<std::string>(std::move((*v)[1]))};
}

nlohmann::json LinkStatusArgs::schema() {
    return detail::record_schema(schema_name, kLinkStatusArgs);
}

std::expected<LinkStatusArgs, std::string> LinkStatusArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kLinkStatusArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    // The code stays a string, so leading zeros survive: "0042" is not turned into 42.
    return LinkStatusArgs{std::get<std::string>(std::move((*v)[0]))};
}

nlohmann::json LinkInfoArgs::schema() {
    return detail::record_schema(schema_name, kLinkInfoArgs);
}

std::expected<LinkInfoArgs, std::string> LinkInfoArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kLinkInfoArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    return LinkInfoArgs{std::get<std::string>(std::move((*v)[0]))};
}

nlohmann::json GetDekArgs::schema() {
    return detail::record_schema(schema_name, kGetDekArgs);
}

std::expected<GetDekArgs, std::string> GetDekArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kGetDekArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    // Carries only the note's id; nothing is looked up while decoding, so an id of no existing
    // note passes.
    return GetDekArgs{std::get<platform::Uuid>(std::move((*v)[0]))};
}

nlohmann::json MoveBlockArgs::schema() {
    return detail::record_schema(schema_name, kMoveBlockArgs);
}

std::expected<MoveBlockArgs, std::string> MoveBlockArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kMoveBlockArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    return MoveBlockArgs{std::get<platform::Uuid>(std::move((*v)[0]))};
}

nlohmann::json PatchBlockArgs::schema() {
    return detail::record_schema(schema_name, kPatchBlockArgs);
}

std::expected<PatchBlockArgs, std::string> PatchBlockArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kPatchBlockArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    return PatchBlockArgs{std::get<platform::Uuid>(std::move((*v)[0]))};
}

nlohmann::json DeleteBlockArgs::schema() {
    return detail::record_schema(schema_name, kDeleteBlockArgs);
}

std::expected<DeleteBlockArgs, std::string> DeleteBlockArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kDeleteBlockArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    return DeleteBlockArgs{std::get<platform::Uuid>(std::move((*v)[0]))};
}

nlohmann::json ListJournalArgs::schema() {
    return detail::record_schema(schema_name, kListJournalArgs);
}

std::expected<ListJournalArgs, std::string> ListJournalArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kListJournalArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    // An empty string counts as given and is passed on; only an absent since is reported as
    // missing.
    return ListJournalArgs{std::get<std::string>(std::move((*v)[0]))};
}

nlohmann::json MoveToBoardArgs::schema() {
    return detail::record_schema(schema_name, kMoveToBoardArgs);
}

std::expected<MoveToBoardArgs, std::string> MoveToBoardArgs::decode(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kMoveToBoardArgs);
    if (!v) return std::unexpected(std::move(v.error()));
    // Slot 0 is the note and slot 1 the destination board. With both absent, note_id is the one
    // named.
    return MoveToBoardArgs{std::get<platform::Uuid>(std::move((*v)[0])),
                           std::get<platform::Uuid>(std::move((*v)[1]))};
}

// Fills api::NotesQuery instead of an argument record of this namespace, with the same error texts
// as the decode functions above.
std::expected<api::NotesQuery, std::string> decode_notes_query(const nlohmann::json& args) {
    auto v = detail::decode_members(args, kNotesQuery);
    if (!v) return std::unexpected(std::move(v.error()));
    return api::NotesQuery{std::get<platform::Uuid>((*v)[0])};
}

}  // namespace kuv::protocol::mcp
