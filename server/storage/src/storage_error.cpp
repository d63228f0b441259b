/*
 * Renders a storage error as one line of text, a prefix for its kind followed by the detail.
 */
#include "kuv/storage/storage_error.hpp"

namespace kuv::storage {

std::string StorageError::display() const {
    switch (kind_) {
        case Kind::Database:
        // Busy reads the same as Database; only kind_ tells them apart.
        case Kind::Busy:
            return "database error: " + detail_;
        case Kind::Migration:
            return "migration error: " + detail_;
        case Kind::BlobNotFound:
            return "blob not found: " + detail_;
        case Kind::BlobIo:
            return "blob I/O error: " + detail_;
        case Kind::Full:
            return "disk full: " + detail_;
    }
    return detail_;
}

}  // namespace kuv::storage
