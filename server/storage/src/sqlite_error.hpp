#pragma once
// Private to the storage library: a failed SQLite call as a StorageError.
#include "kuv/storage/storage_error.hpp"

struct sqlite3;

namespace kuv::storage {

// "(code: <extended result code>) <SQLite's message>".
StorageError db_error(sqlite3* db, int code);

// What a wait on the writer gate that ran out answers, as SQLite answers a busy database.
StorageError locked_error();

}  // namespace kuv::storage
