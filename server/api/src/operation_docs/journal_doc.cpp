// Documented operation of the journal route group (opening a day is not documented).
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

ordered list_journal_operation() {
    ordered since = {{"name", "since"},
                     {"in", "query"},
                     {"description", "ISO 8601 datetime; defaults to 30 days ago"},
                     {"required", false},
                     {"schema", {{"type", "string"}, {"nullable", true}}}};
    return Operation("journal", "list_journal")
        .param(std::move(since))
        .respond_json("200", "List of journal entries", array_of("JournalNoteResponse"))
        .fail("400", "since is no ISO 8601 datetime")
        .held()
        .bearer()
        .done();
}

}  // namespace kuv::api::doc
