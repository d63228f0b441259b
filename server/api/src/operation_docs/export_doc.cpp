// Documented operation of the export route group. The export is a generic JSON value, so its
// answer has no schema.
#include "operation_docs/doc.hpp"

namespace kuv::api::doc {

ordered export_data_operation() {
    return Operation("export", "export_data")
        .respond("200", "Full data export as JSON (all boards and notes with content)")
        .fail("404", "Identity not found")
        .held()
        .bearer()
        .done();
}

}  // namespace kuv::api::doc
