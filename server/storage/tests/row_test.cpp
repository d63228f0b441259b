/*
 * Writes rows into a scratch table and decodes them into a struct through RowReader, to pin which
 * stored values are accepted, how columns are matched and what the errors say. The fixture adds
 * the table to a fresh migrated database, and its reads go through one decoding function, so a
 * single bad column turns the whole query into an error. One test goes the other way and checks
 * the stored form of bound values; the last needs no database and checks error texts.
 */
#include <gtest/gtest.h>

#include "kuv/platform/time.hpp"
#include "test_db.hpp"

using namespace kuv::storage;
using kuv::platform::Timestamp;

namespace {

struct Sample {
    Uuid id;
    Timestamp at;
    bool flag;
    // May be NULL, which reads as no value; a value that is not text, such as the number 5, is
    // still an error.
    std::optional<std::string> note;
};

Result<Sample> read_sample(const Row& row) {
    // The accessors hand back plain values, and a failed column surfaces only in finish(). Braces
    // evaluate left to right, so the columns are read as id, at, flag, note; the column lookup
    // test relies on note being read right after flag.
    RowReader r(row);
    Sample s{r.uuid("id"), r.time("at"), r.flag("flag"), r.opt_text("note")};
    return r.finish(std::move(s));
}

class RowDecoding : public kuv::storage::testing::DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        // The columns have no declared type, so SQLite keeps each value as inserted. A TEXT note
        // would turn 5 into '5', and the wrong-type case would decode.
        ASSERT_TRUE(pool.run(execute, "CREATE TABLE sample (id, at, flag, note)"));
    }
    Result<std::vector<Sample>> all() {
        return pool.run(fetch_all, "SELECT * FROM sample ORDER BY rowid", read_sample);
    }
};

}  // namespace

TEST_F(RowDecoding, StrictColumnsRefuseWrongValuesNamingTheColumn) {
    struct Case {
        const char* values;
        // Quoted as in the message: a bare at would also match inside the "database error" prefix.
        const char* column;
    } cases[] = {
        {"('not-a-uuid', '2024-05-17T10:00:00+00:00', 1, NULL)", "\"id\""},
        {"('67e55044-10b1-426f-9247-bb680e5fe0c8', 'yesterday', 1, NULL)", "\"at\""},
        {"('67e55044-10b1-426f-9247-bb680e5fe0c8', '2024-05-17T10:00:00+00:00', 'yes', NULL)",
         "\"flag\""},
        {"('67e55044-10b1-426f-9247-bb680e5fe0c8', '2024-05-17T10:00:00+00:00', 1, 5)", "\"note\""},
        {"(NULL, '2024-05-17T10:00:00+00:00', 1, NULL)", "\"id\""},
    };
    for (const auto& c : cases) {
        // An earlier bad row left here would come first by rowid and its column would be named
        // instead.
        ASSERT_TRUE(pool.run(execute, "DELETE FROM sample"));
        ASSERT_TRUE(pool.run(execute, std::string("INSERT INTO sample VALUES ") + c.values));
        auto r = all();
        ASSERT_FALSE(r) << c.values;
        EXPECT_EQ(r.error().kind(), StorageError::Kind::Database);
        EXPECT_NE(r.error().display().find(c.column), std::string::npos) << r.error().display();
    }
}

TEST_F(RowDecoding, OneBadRowFailsTheWholeList) {
    // The good row comes first, so the list fails even after a row has decoded; LIMIT 1 then reads
    // that row alone.
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO sample VALUES ('67e55044-10b1-426f-9247-bb680e5fe0c8', "
                         "'2024-05-17T10:00:00+00:00', 2, 'x'), ('bad', "
                         "'2024-05-17T10:00:00+00:00', 0, NULL)"));
    EXPECT_FALSE(all());
    auto first =
        pool.run(fetch_optional, "SELECT * FROM sample ORDER BY rowid LIMIT 1", read_sample);
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)->flag) << "any non-zero flag is true";
    EXPECT_EQ((*first)->note, "x");
}

TEST_F(RowDecoding, MissingColumnIsAnError) {
    auto r = pool.run(fetch_optional, "SELECT 1 AS other", read_sample);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("id"), std::string::npos);
}

// Columns are found by their whole name wherever they stand; of two with one name the first
// counts, also where the second stands just after the column read before it, and a name that only
// begins like another is not it.
TEST_F(RowDecoding, ColumnsAreFoundByWholeName) {
    ASSERT_TRUE(pool.run(execute,
                         "INSERT INTO sample VALUES ('67e55044-10b1-426f-9247-bb680e5fe0c8', "
                         "'2024-05-17T10:00:00+00:00', 1, 'first')"));
    // In the second query the extra note directly follows flag, the column read before it, so a
    // lookup that just went on from there would give "second".
    for (const char* select : {
             "SELECT note, 'x' AS ids, flag, at, id, 'second' AS note FROM sample",
             "SELECT note, id, at, flag, 'second' AS note FROM sample",
         }) {
        SCOPED_TRACE(select);
        auto r = pool.run(fetch_optional, select, read_sample);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ((*r)->note, "first");
        EXPECT_EQ((*r)->id.to_string(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
    }

    // A longer name, a shorter one and one differing only in case: none of them counts as id.
    auto missing =
        pool.run(fetch_optional,
                 "SELECT 'x' AS ids, 'y' AS i, 'z' AS ID, at, flag, note FROM sample", read_sample);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "database error: no column found for name: id");
}

TEST_F(RowDecoding, BoundValuesUseStoredEncodings) {
    Uuid id = Uuid::new_v4();
    Timestamp at = *kuv::platform::parse_rfc3339("2024-05-17T10:00:00.120+00:00");
    ASSERT_TRUE(pool.run(execute, "INSERT INTO sample VALUES (?, ?, ?, ?)", id, at, true,
                         std::optional<std::string>{}));
    // typeof gives the word null for a NULL, so the joined text shows all four storage classes,
    // with true stored as an integer and the empty optional as NULL.
    auto types = pool.run(
        fetch_optional,
        "SELECT typeof(id) || typeof(at) || typeof(flag) || typeof(note) FROM sample", first_text);
    EXPECT_EQ(**types, "texttextintegernull");
    // Compares the stored text itself: the fraction keeps its trailing zero and the offset stays
    // +00:00.
    auto text = pool.run(fetch_optional, "SELECT id || ' ' || at FROM sample", first_text);
    EXPECT_EQ(**text, id.to_string() + " 2024-05-17T10:00:00.120+00:00");
    auto back = all();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0).id, id);
    EXPECT_EQ(back->at(0).at, at);
}

TEST(StorageErrorText, DisplaysPrefixAndValue) {
    EXPECT_EQ(StorageError::blob_not_found("ab/cd.bin").display(), "blob not found: ab/cd.bin");
    EXPECT_EQ(StorageError::blob_not_found("ab/cd.bin").cause(), "");
    EXPECT_EQ(StorageError::database("x").display(), "database error: x");
    EXPECT_EQ(StorageError::migration("y").display(), "migration error: y");
    EXPECT_EQ(StorageError::blob_io("z").display(), "blob I/O error: z");
}
