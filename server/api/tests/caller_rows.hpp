#pragma once
// Fixture of the tests of operations that answer a caller: the note tables' fixture with an
// owner identity, its device (the caller's own credential, which every list checks first) and a
// state over the database.
#include <memory>

#include "kuv/api/admitted_caller.hpp"
#include "kuv/api/state.hpp"
#include "kuv/storage/query.hpp"
#include "note_rows.hpp"

namespace kuv::api::testing {

class CallerRowsTest : public storage::testing::NoteRowsTest {
  protected:
    void SetUp() override {
        NoteRowsTest::SetUp();
        const storage::Uuid owner = add_identity("owner");
        caller = Caller{owner, storage::Uuid::new_v4(), owner.to_string(), std::nullopt};
        ASSERT_TRUE(pool.run(storage::execute,
                             "INSERT INTO devices (id, identity_id, pub_key_x25519, "
                             "pub_key_ed25519, name, last_seen) VALUES (?, ?, '', '', 'd', ?)",
                             caller.device_id, owner, at(0)));
        with_limits({});
    }

    void with_limits(platform::Limits limits) {
        state = std::make_shared<const AppState>(AppState::Options{.pool = pool, .limits = limits});
    }

    Caller caller;
    std::shared_ptr<const AppState> state;
};

}  // namespace kuv::api::testing
