// Writes the answer of GET "/notes?board_id=" for 1,000 notes with the current writer and time
// text and with the previous ones, after checking that both give the same bytes; also times the
// column lookup by name that row decoding does 16 times per note. Prints previous/current
// ratios last.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "kuv/api/records/notes.hpp"
#include "kuv/platform/bytes.hpp"
#include "kuv/platform/encoding.hpp"
#include "kuv/platform/json/record.hpp"
#include "kuv/platform/time.hpp"
#include "kuv/platform/utf8.hpp"
#include "kuv/platform/uuid.hpp"
#include "kuv/storage/connection.hpp"
#include "previous_writer.hpp"

namespace {

using kuv::api::NoteMetadata;
using kuv::platform::Timestamp;

// Also the number of rows in the column lookup loops: with 16 names per row, one iteration there
// makes 16,000 lookups.
constexpr int kNotes = 1000;

// A decoded note row, as the storage layer hands it to the route.
struct StoredNote {
    kuv::platform::Uuid id;
    kuv::platform::Uuid board_id;
    std::string color;
    std::int32_t position = 0;
    std::string blob_key;
    std::int64_t size = 0;
    Timestamp created_at;
    Timestamp updated_at;
    kuv::platform::Bytes content;
    std::optional<kuv::platform::Bytes> title;
};

// All notes share one base time, and created_at moves on by 7,919 ns per note, so note 3 lies
// 23,757 ns after the base. As 7,919 and 1,000 have no common factor, the last three nanosecond
// digits take a different value in each of the 1,000 notes, and just one created_at falls on a
// whole microsecond. The ids are random, so two calls give different notes.
std::vector<StoredNote> make_notes() {
    std::vector<StoredNote> notes;
    Timestamp t = kuv::platform::now_utc();
    for (int i = 0; i < kNotes; ++i) {
        StoredNote n;
        n.id = kuv::platform::Uuid::new_v4();
        n.board_id = kuv::platform::Uuid::new_v4();
        n.color = "#FFFFFF";
        n.position = i;
        n.blob_key = kuv::platform::Uuid::new_v4().to_string();
        n.size = 1024 + i;
        // Clock times have nanoseconds; every tenth is a whole millisecond.
        n.created_at = t + std::chrono::nanoseconds(i * 7919);
        // The floor is taken of the base time, not of created_at, so for every tenth note
        // updated_at is no later than created_at and its text needs at most three fraction digits.
        n.updated_at =
            i % 10 == 0 ? std::chrono::floor<std::chrono::milliseconds>(t) : n.created_at;
        // Mostly ASCII previews, some with accents and a quote, as people write them.
        std::string preview = "first line of note " + std::to_string(i);
        // The multi-byte characters make the UTF-8 check do more than pass over ASCII, and the two
        // quotes make the writer escape.
        if (i % 10 == 0) preview += " \xE2\x80\x93 caf\xC3\xA9 \"draft\"";
        n.content = kuv::platform::to_bytes(preview);
        // Raw bytes rather than text: 40 copies of the low byte of i, so note 300 holds the value
        // 44. They need not be valid UTF-8, since the title is base64-encoded before it is
        // written. Odd notes have no title.
        if (i % 2 == 0) n.title = kuv::platform::to_bytes(std::string(40, static_cast<char>(i)));
        notes.push_back(std::move(n));
    }
    return notes;
}

// What the route does per note, with the time text and UTF-8 check of either version.
template <class FormatTime, class ValidUtf8>
std::vector<NoteMetadata> to_records(const std::vector<StoredNote>& notes, FormatTime format_time,
                                     ValidUtf8 valid_utf8) {
    // Both versions run this same loop and differ just in the two functions passed in, so the
    // copying and encoding around them costs the same on either side.
    std::vector<NoteMetadata> out;
    out.reserve(notes.size());
    for (const StoredNote& n : notes) {
        NoteMetadata m;
        m.id = n.id.to_string();
        m.note_type = "text";
        m.color = n.color;
        m.board_id = n.board_id.to_string();
        m.position = n.position;
        m.blob_key = n.blob_key;
        m.size = n.size;
        m.created_at = format_time(n.created_at);
        m.updated_at = format_time(n.updated_at);
        std::string preview = kuv::platform::to_string(n.content);
        // An empty or malformed preview leaves the snippet at its default. The move comes after
        // the check because it gives up the preview's text.
        if (!preview.empty() && valid_utf8(preview)) m.snippet = std::move(preview);
        m.encrypted = true;
        m.schema_version = 1;
        if (n.title) m.title_b64 = kuv::platform::base64_encode(*n.title);
        out.push_back(std::move(m));
    }
    return out;
}

// Covers the conversion to records as well as the writing, and rebuilds the records on every call,
// as one request would.
std::string answer_current(const std::vector<StoredNote>& notes) {
    return kuv::json::write(
        to_records(notes, kuv::platform::format_rfc3339, kuv::platform::is_valid_utf8));
}

std::string answer_previous(const std::vector<StoredNote>& notes) {
    return previous::write(to_records(notes, previous::format_rfc3339, previous::is_valid_utf8));
}

// Built on the first call and kept. Both versions must read the same list, because fresh ids and
// times would make their answers differ. The calls in main come before the benchmarks run, so
// making the notes is not timed.
const std::vector<StoredNote>& notes() {
    static const std::vector<StoredNote> n = make_notes();
    return n;
}

void BM_ListAnswer_Previous(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(answer_previous(notes()));
}
void BM_ListAnswer_Current(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(answer_current(notes()));
}

// Both writers get these same records, made with the current time text and UTF-8 check, so the
// pairs that use them compare the writing alone.
const std::vector<NoteMetadata>& records() {
    static const std::vector<NoteMetadata> r =
        to_records(notes(), kuv::platform::format_rfc3339, kuv::platform::is_valid_utf8);
    return r;
}

void BM_WriteRecords_Previous(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(previous::write(records()));
}
void BM_WriteRecords_Current(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kuv::json::write(records()));
}

// Both writers into one string kept across rounds, already as long as the answer: the text and
// number code alone, without the answer's growth and its page faults.
template <class Write>
void write_sized(benchmark::State& state, Write write) {
    std::string out;
    // One length serves both writers because main has compared their answers byte for byte before
    // anything is measured.
    out.reserve(kuv::json::write(records()).size());
    for (auto _ : state) {
        // Empties the string but keeps its capacity, so the next round writes into the same
        // memory.
        out.clear();
        write(out);
        benchmark::DoNotOptimize(out.data());
    }
}
void BM_WriteSized_Previous(benchmark::State& state) {
    // Calls the value writer directly, since write() would start a new string and bring back the
    // growth this pair leaves out.
    write_sized(state, [](std::string& out) { previous::write_value(out, records()); });
}
void BM_WriteSized_Current(benchmark::State& state) {
    write_sized(state, [](std::string& out) { kuv::json::detail::write_value(out, records()); });
}

// One iteration makes 2,000 time texts, two for each note, and discards them.
template <class FormatTime>
void format_all(benchmark::State& state, FormatTime format_time) {
    for (auto _ : state)
        for (const StoredNote& n : notes()) {
            benchmark::DoNotOptimize(format_time(n.created_at));
            benchmark::DoNotOptimize(format_time(n.updated_at));
        }
}
void BM_TimeText_Previous(benchmark::State& state) {
    format_all(state, previous::format_rfc3339);
}
void BM_TimeText_Current(benchmark::State& state) {
    format_all(state, kuv::platform::format_rfc3339);
}

// The select list of the note queries, in the order the note mapper asks for its columns.
const kuv::storage::ColumnNames kNoteColumns = {
    "id",       "note_type",  "content",      "thumbnail",     "duration_ms", "color",
    "board_id", "position",   "blob_key",     "size",          "created_at",  "updated_at",
    "title",    "is_journal", "journal_date", "schema_version"};

// The map is filled before the timed loop, so the lookups are measured without the cost of
// building it.
void BM_ColumnLookup_Previous(benchmark::State& state) {
    std::unordered_map<std::string, int> columns;
    for (std::size_t i = 0; i < kNoteColumns.size(); ++i)
        columns.emplace(kNoteColumns[i], static_cast<int>(i));
    for (auto _ : state)
        for (int row = 0; row < kNotes; ++row)
            for (const std::string& name : kNoteColumns) {
                std::string_view asked = name;
                // A map with the default hash and equality takes a std::string key, so a name
                // given as a view must be copied into a temporary string first. That copy is part
                // of the cost measured.
                auto it = columns.find(std::string(asked));
                benchmark::DoNotOptimize(it == columns.end() ? -1 : it->second);
            }
}
void BM_ColumnLookup_Current(benchmark::State& state) {
    // No column value is read here, just positions by name, so the first argument can be null. The
    // names live at namespace scope and outlast the row that is given their address.
    kuv::storage::Row row(nullptr, &kNoteColumns);
    for (auto _ : state)
        for (int r = 0; r < kNotes; ++r)
            for (const std::string& name : kNoteColumns)
                benchmark::DoNotOptimize(row.index(std::string_view(name)));
}

// The reporter pairs these by name, so both halves need the same base with _Previous and _Current
// at the end. They also need the same unit, because the stored times are in that unit:
// microseconds against nanoseconds would put the ratio out by a factor of 1,000.
BENCHMARK(BM_ListAnswer_Previous)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListAnswer_Current)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteRecords_Previous)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteRecords_Current)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteSized_Previous)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteSized_Current)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimeText_Previous)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TimeText_Current)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnLookup_Previous)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnLookup_Current)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration, to print previous/current per pair at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    // The base class prints the usual table first. A later time under the same name replaces the
    // earlier one, so with repetitions the median, reported after the single runs, is the one that
    // stays; the mean and the deviation are passed over.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.function_name] = run.GetAdjustedCPUTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nprevious / current (CPU time):\n");
        for (const auto& [name, previous] : times_) {
            const std::string suffix = "_Previous";
            // The length is tested first because the subtraction on the next line is unsigned and
            // would wrap around for a name shorter than the suffix.
            if (name.size() < suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            std::string base = name.substr(0, name.size() - suffix.size());
            auto current = times_.find(base + "_Current");
            // A filter on the command line may have run just one half of a pair, which then gets
            // no ratio.
            if (current == times_.end()) continue;
            // Drops the leading BM_, so BM_TimeText_Previous is printed as TimeText. Above 1 the
            // current version is faster: 300 against 150 microseconds prints 2.00.
            std::printf("  %-20s %.2f\n", base.substr(3).c_str(), previous / current->second);
        }
    }

  private:
    // Adjusted CPU time per iteration by benchmark function name. The map is sorted, so the ratios
    // come out in alphabetical order, not in the order of registration.
    std::map<std::string, double> times_;
};

}  // namespace

// The library takes its own flags out of the arguments first. The two answers are then compared,
// and a difference ends the program with status 1, because a ratio between writers that give
// different bytes would mean nothing.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::string before = answer_previous(notes());
    std::string after = answer_current(notes());
    if (before != after) {
        std::fprintf(stderr, "the answers differ; nothing measured\n");
        return 1;
    }
    std::printf("answer: %zu notes, %zu bytes, identical in both versions\n", notes().size(),
                after.size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
